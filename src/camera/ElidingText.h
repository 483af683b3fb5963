// A label and a check box whose text gives way when their row is too narrow:
// the text is cut at its end with "…" to the width the widget gets, and the
// full text becomes the widget's tooltip while it is cut. Their minimum
// width leaves the text out (the check box keeps its indicator), so a layout
// can narrow them as far as it must while other cells of the row keep their
// width; their size hint is still the full text.
//
// text() stays the full text; shownText() is the text as drawn. The text is
// meant to be set once: the cut and the tooltip follow size, font and style
// changes.
//
// The check box draws its box's edge in its text colour, so that an
// unchecked box shows on a dark background too.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QString>

namespace camera {

class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(const QString& text, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

    QString shownText() const;
    bool isElided() const { return shownText() != text(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int textRoom() const;
};

class ElidingCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit ElidingCheckBox(const QString& text, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

    QString shownText() const;
    bool isElided() const { return shownText() != text(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
};

} // namespace camera
