// Small helpers that bind the window's controls to the model's published
// properties (platform::Published):
// - follow: runs a refresh now and after every write of the given properties;
// - a label that shows a text property;
// - pop-up pickers whose entries come from the model: refilling the entries
//   or showing the model's selection never writes the model; only the
//   user's choice does (an empty list shows no selection and leaves the
//   bound value as it was);
// - segmented pickers, the same for a fixed set of segments;
// - number fields bound through a shared number formatter: the entry is
//   read when editing ends (camera::NumberEntry); one the formatter reads is
//   written to the property, any other leaves it unchanged, and the field
//   then shows the property again; Escape gives the entry up;
// - pickers take the mouse wheel only while they have the keyboard focus
//   (a click or Tab gives it): a wheel turn over one the user is not working
//   with scrolls what is around it and changes nothing.
//
// Main thread only.
#pragma once

#include "camera/NumberFormatters.h"
#include "platform/Published.h"

#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QHBoxLayout;
class QLineEdit;

namespace app {

// Calls `refresh` now and after every write of each property, for as long
// as `context` lives.
template <typename... Properties>
void follow(const QObject* context, const std::function<void()>& refresh,
            const Properties&... properties) {
    (properties.observe(context, refresh), ...);
    refresh();
}

// A label that shows the text property.
QLabel* textLabel(const platform::Published<QString>& text, QWidget* parent = nullptr);

// The control takes the keyboard focus from a click or Tab, never from the
// mouse wheel, and leaves wheel turns without the focus to its parents.
void takeWheelOnlyWithFocus(QWidget* control);

// One entry of a picker: its text and the value it selects.
struct PickerEntry {
    QString text;
    std::int64_t value = 0;
};

// Fills the pop-up from `entries` now and whenever `entriesChanged` fires,
// shows the entry whose value `selection` answers (no entry when none has
// it) now and whenever `selectionChanged` fires, and calls `choose` with the
// value of each entry the user chooses. The wheel chooses only while the
// picker has the focus.
void bindPicker(QComboBox* picker, std::function<QList<PickerEntry>()> entries,
                std::function<std::int64_t()> selection, std::function<void(std::int64_t)> choose,
                const QList<const platform::PublishedSignal*>& entriesChanged,
                const QList<const platform::PublishedSignal*>& selectionChanged);

// A picker over a list of texts whose choice is a position in the list:
// entry i shows values[i] and writes i to `position`.
void bindPositionPicker(QComboBox* picker, const platform::Published<QStringList>& values,
                        platform::Published<std::int64_t>& position);

// A row of joined, mutually exclusive buttons, each selecting one value.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedPicker(QWidget* parent = nullptr);

    // Adds a segment showing a text, or a symbol image when `symbol` names
    // one. The segment's button is named after the picker and its position.
    QAbstractButton* addSegment(const QString& text, std::int64_t value,
                                const QString& symbol = QString());
    // Shows the segments' texts in this font, each segment at least as wide
    // as its text.
    void setSegmentFont(const QFont& font);
    // Shows the segment of the value as chosen; no segment for another value.
    void showSelection(std::int64_t value);
    // The value of the segment shown as chosen, or none.
    std::optional<std::int64_t> selection() const;
    QList<QAbstractButton*> segments() const;

signals:
    // The user clicked the segment of this value.
    void chosen(std::int64_t value);

private:
    QHBoxLayout* layout_;
    QButtonGroup* group_;
};

// Binds the picker to an integer property: shows its value and writes the
// user's choice.
void bindSegmentedPicker(SegmentedPicker* picker, platform::Published<std::int64_t>& value);

// The number field bindings. `why` gives the reason the field shows when
// it refuses an entry or a keystroke (NumberEntry::reason); put
// fieldReason(entry) under the field's row to show it.
camera::NumberEntry* bindNumberField(QLineEdit* field, const camera::NumberFormatter& formatter,
                                     platform::Published<double>& value,
                                     std::function<QString()> why);
// A field of a count from `least` to `most`: it takes whole numbers in that
// range.
camera::NumberEntry* bindCountField(QLineEdit* field, const camera::NumberFormatter& formatter,
                                    platform::Published<std::int64_t>& value, std::int64_t least,
                                    std::int64_t most, std::function<QString()> why);
// The reason of a field's refusal, in the subheadline style, hidden while
// there is none; named after the field with "Reason" appended.
QLabel* fieldReason(const camera::NumberEntry& entry, QWidget* parent = nullptr);

// The width of a number field in its font: the window's 74 points, or
// wider when a 10-digit count with its group separators (and a sign) needs
// more to show whole.
int numberFieldWidth(const QLineEdit& field);

// A text that acts as a button on a click.
class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace app
