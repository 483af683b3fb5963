/*
 * Draws the label and check box with the text cut to their current room, measured from the
 * contents rectangle or from the style's contents sub-element. The tooltip is kept in step after
 * resizes and after events that change that room or the font. The full text stays in text();
 * shownText() is computed afresh on each paint and tooltip check, so nothing cached can go stale.
 * Each minimum size hint leaves the text's width out, so layouts can shrink the widget down to
 * zero text room.
 */
#include "camera/ElidingText.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace camera {
namespace {

QString elided(const QWidget& widget, const QString& text, int room) {
    // A widget narrower than its margins gives a negative room, which is clamped to zero.
    return widget.fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, room));
}

// The full text is the tooltip while the widget shows it cut, and there is
// no tooltip while it shows it whole.
void refreshToolTip(QWidget& widget, const QString& text, const QString& shown) {
    const QString toolTip = shown == text ? QString() : text;
    // Every setToolTip sends a change event, even for the same text.
    if (widget.toolTip() != toolTip) {
        widget.setToolTip(toolTip);
    }
}

// Events after which the font or the space for the text may differ, so the cut may too. A resize
// comes through resizeEvent instead.
bool changesTextRoom(const QEvent& event) {
    switch (event.type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ContentsRectChange:
    case QEvent::LayoutDirectionChange:
        return true;
    default:
        return false;
    }
}

} // namespace

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
}

int ElidingLabel::textRoom() const {
    // Contents width less the label's margin on both sides, e.g. contents 100 wide with margin 4
    // gives 92.
    return contentsRect().width() - 2 * margin();
}

QSize ElidingLabel::minimumSizeHint() const {
    // The width not given to the text (frame, contents margins, label margins), so the layout may
    // shrink the label to zero text room; the height stays QLabel's.
    return {width() - textRoom(), QLabel::minimumSizeHint().height()};
}

QString ElidingLabel::shownText() const {
    return elided(*this, text(), textRoom());
}

// Painted here rather than by QLabel so the cut text is drawn while text() keeps the full one. The
// frame goes first, then the text inside the same margin-inset rectangle that textRoom measures.
void ElidingLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    drawFrame(&painter);
    const int m = margin();
    // visualAlignment mirrors left and right alignment in a right-to-left layout.
    style()->drawItemText(&painter, contentsRect().adjusted(m, m, -m, -m),
                          int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                          isEnabled(), shownText(), foregroundRole());
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refreshToolTip(*this, text(), shownText());
}

void ElidingLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (changesTextRoom(*event)) {
        refreshToolTip(*this, text(), shownText());
    }
}

ElidingCheckBox::ElidingCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

QSize ElidingCheckBox::minimumSizeHint() const {
    // The indicator alone.
    QStyleOptionButton option;
    initStyleOption(&option);
    // With no text, the size from contents covers only the indicator and its spacing.
    option.text.clear();
    const QSize indicator = style()->sizeFromContents(QStyle::CT_CheckBox, &option,
                                                      QSize(0, fontMetrics().height()), this);
    return {indicator.width(), sizeHint().height()};
}

QString ElidingCheckBox::shownText() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    // The room is the width of the area beside the indicator where the style draws the text.
    return elided(*this, text(),
                  style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).width());
}

void ElidingCheckBox::paintEvent(QPaintEvent* /*event*/) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style draws the cut text in place of the full one.
    option.text = shownText();
    painter.drawControl(QStyle::CE_CheckBox, option);
    // The box's edge in the text's colour: a style may draw it in a shade of
    // the background, which leaves an unchecked box unseen on a dark one.
    const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText),
        1.0));
    painter.setBrush(Qt::NoBrush);
    // Inset by half a pixel so a 1-pixel pen lies on pixel centres inside the indicator rectangle.
    painter.drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
}

void ElidingCheckBox::resizeEvent(QResizeEvent* event) {
    QCheckBox::resizeEvent(event);
    // A resize changes the contents rectangle and so the text's room.
    refreshToolTip(*this, text(), shownText());
}

void ElidingCheckBox::changeEvent(QEvent* event) {
    QCheckBox::changeEvent(event);
    if (changesTextRoom(*event)) {
        refreshToolTip(*this, text(), shownText());
    }
}

} // namespace camera
