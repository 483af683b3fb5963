// The four shared number formatters of the main window and the program
// editor, a validator for text fields bound through one, and the binding of
// such a field to a stored number.
//
// A formatter shows a number in the decimal style of a locale (its decimal
// and grouping separators, grouping on) with at least its minimum and at
// most three fraction digits, and reads back a plain decimal in that
// locale's form that lies within its minimum and maximum ("0,5" in a
// comma-decimal locale). Exponents, "inf", "nan" and any other characters are
// refused. Without a locale argument, the default locale (QLocale()) is used.
//
// Each formatter is built on first use, once per process from any thread,
// and never changes; views use the shared ones and build none of their own.
#pragma once

#include "platform/Published.h"

#include <QLocale>
#include <QString>
#include <QValidator>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace camera {

class NumberFormatter {
public:
    NumberFormatter(std::optional<double> minimum, std::optional<double> maximum,
                    int minimumFractionDigits);

    std::optional<double> minimum() const { return minimum_; }
    std::optional<double> maximum() const { return maximum_; }
    int minimumFractionDigits() const { return minimumFractionDigits_; }
    static constexpr int maximumFractionDigits = 3;

    // The value's text, e.g. 0.5 -> "0.5", 1 -> "1.0", 0.1234 -> "0.123" with
    // one minimum fraction digit.
    QString format(double value, const QLocale& locale = QLocale()) const;
    // The number the text gives, or none when it is not a plain decimal in
    // the locale's form or lies outside the minimum and maximum.
    std::optional<double> parse(const QString& text, const QLocale& locale = QLocale()) const;

private:
    std::optional<double> minimum_;
    std::optional<double> maximum_;
    int minimumFractionDigits_;
};

// 0.1 to 60 seconds, at least one fraction digit: the live-view refresh intervals.
const NumberFormatter& refreshIntervalFormatter();
// From 0 seconds, at least one fraction digit: the delay between bracket shots.
const NumberFormatter& bracketDelayFormatter();
// No limits, at least one fraction digit: a program step's delay and bulb seconds.
const NumberFormatter& stepValueFormatter();
// No limits, no fraction digits unless the value has some: the number of images.
const NumberFormatter& imageCountFormatter();

// A validator for text fields bound through a formatter, in the validator's
// locale: Acceptable when the formatter reads the text, Intermediate while
// the text is on its way to a plain decimal (empty, a lone sign, a number out
// of range), Invalid for any character a plain decimal does not have.
class NumberValidator : public QValidator {
    Q_OBJECT
public:
    explicit NumberValidator(const NumberFormatter& formatter, QObject* parent = nullptr);

    const NumberFormatter& formatter() const { return formatter_; }
    State validate(QString& input, int& pos) const override;

private:
    const NumberFormatter& formatter_;
};

// A text field bound to a stored number through a formatter, the way a
// desktop field works. Keystrokes only edit the text (the formatter's
// validator refuses characters no number has, nothing more: an entry on its
// way, such as "6" of "61", is never read). The entry is read when editing
// ends: Return or Enter, Tab, or the field losing the focus any other way
// (not to its own context menu). Then `take` gets the text the user changed,
// writes the value it reads from it or nothing, and answers false when it
// refused the entry; and the field shows `storedText` again, whether the
// entry was taken or not. Escape gives the entry up: the field shows
// `storedText` again and nothing is read.
//
// A change of the stored value shows in the field at once (call
// storedValueChanged), except while the user is editing it: their entry
// wins when editing ends. The user edits the field from their first
// keystroke that changes its text until editing ends (or Escape); the
// binding keeps that itself, so nothing the line edit keeps (its undo
// history) makes an entry that was read count as edited again.
//
// The binding is a child of the field. Main thread only.
class NumberEntry : public QObject {
    Q_OBJECT
public:
    NumberEntry(QLineEdit* field, const NumberFormatter& formatter,
                std::function<bool(const QString&)> take, std::function<QString()> storedText);

    // Why the field refused the user's last entry or keystroke (a character
    // no number has); empty while there is nothing to explain. It goes with
    // its cause: when an entry is taken, on Escape, and as soon as the user
    // changes the text again.
    platform::Published<QString> reason;
    // `why` gives the text of `reason` (read at each refusal). Without it
    // refusals are not explained.
    void explainRefusals(std::function<QString()> why);

    // Shows the stored value, unless the user is editing the field.
    void storedValueChanged();
    // Ends editing: takes a changed entry, then shows the stored value.
    void endEditing();
    // The user has changed the text since editing last ended.
    bool isEditing() const { return editing_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showStored();
    void explain(bool taken);
    void clearReason();

    QLineEdit* field_;
    std::function<bool(const QString&)> take_;
    std::function<QString()> storedText_;
    std::function<QString()> why_;
    bool editing_ = false;
};

// A text under a field that shows why the field refused an entry
// (NumberEntry::reason), word-wrapped; hidden while there is nothing to say.
QLabel* reasonLabel(const platform::Published<QString>& reason, QWidget* parent = nullptr);

} // namespace camera
