// One step of a program in the program editor: its number, then a column of
// four rows (the "Bulb" switch with the shutter speed or the bulb seconds,
// ISO, aperture, delay) inside a rounded outline.
//
// The view follows every field of its step and writes two of them: `isBulb`
// (the "Bulb" check box) and, for a bulb step, `shutterSpeed` (the seconds
// field). It reads the camera's value lists when it draws the texts, without
// following the camera: a position outside the camera's current list shows
// an empty cell, and the step keeps its position.
//
// Bulb seconds are whole seconds, at least one and at most what a capture
// step carries (32 bits). The field takes an entry when editing ends
// (NumberEntry) if stepValueFormatter reads it in the user's locale and it
// is a whole number in that range; any other entry (a fraction such as
// "2.5", 0, a negative number, an empty field) leaves `shutterSpeed` as it
// was, and bulbReason says why, naming the step by its number; then the
// field shows the stored seconds again.
//
// While a capture runs, the "Bulb" check box and the seconds field are
// disabled.
//
// Every row is as high as any other, bulb step or not (the steps list lays
// its rows out by one height). The number column is 20 points wide, or as
// wide as the list makes it for its widest number, and never cuts this
// row's number.
//
// When the row is narrower than its texts, the flexible spaces go first, then
// the labels and the "Bulb" text are cut with "…" (the full text shows as
// their tooltip); the number column and the value cells keep their width.
// (The window's sidebar is wide enough for the texts to show whole.)
//
// Object names: "stepView" (the view), "stepNumber", "bulbCheckBox",
// "bulbSecondsField", "shutterSpeedLabel", "shutterSpeedValue", "isoLabel",
// "isoValue", "apertureLabel", "apertureValue", "delayLabel", "delayValue".
#pragma once

#include "platform/Published.h"

#include <QColor>
#include <QFont>
#include <QLocale>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace camera {

class Camera;
class NumberEntry;
class Step;

// The secondary foreground colour: the palette's window text at half strength.
QColor secondaryColour(const QPalette& palette);
// The subheadline text style (also the small control size): the font at
// 11/13 of its size.
QFont subheadlineFont(QFont font);

// The text at `position` in `values`, or the empty text when the position
// lies outside the list.
QString valueText(const QStringList& values, std::int64_t position);

// The whole number of seconds a bulb-seconds entry gives in `locale`, or
// none when stepValueFormatter cannot read it, it has a fraction or it lies
// outside 64 bits.
std::optional<std::int64_t> wholeSeconds(const QString& entry, const QLocale& locale = QLocale());

class StepView : public QWidget {
    Q_OBJECT
public:
    // `valueWidth`: the width in points (device-independent pixels) of each
    // value cell. The camera must outlive the view.
    StepView(std::shared_ptr<Step> step, Camera& camera, double valueWidth,
             QWidget* parent = nullptr);

    const std::shared_ptr<Step> step;
    Camera& camera;
    const double valueWidth;

    // The shortest and the longest bulb time the seconds field takes.
    static constexpr std::int64_t leastBulbSeconds = 1;
    static constexpr std::int64_t mostBulbSeconds = 2147483647;

    // Why the bulb-seconds field refused an entry (NumberEntry::reason).
    const platform::Published<QString>& bulbReason() const;

    // The number column's width: 20 points, or what the list sets for all
    // its rows, widened to this row's number when that needs more.
    static constexpr int numberWidth = 20;
    void setNumberWidth(int width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The value column in the subheadline style of the view's font.
    void applyFont();
    void refresh();
    void refreshNumberWidth();

    QLabel* number_;
    QWidget* column_;
    QCheckBox* bulb_;
    QLineEdit* bulbSeconds_;
    NumberEntry* bulbEntry_;
    QLabel* shutterSpeedLabel_;
    QLabel* shutterSpeedValue_;
    QLabel* isoValue_;
    QLabel* apertureValue_;
    QLabel* delayValue_;
    int numberWidth_ = numberWidth;
};

} // namespace camera
