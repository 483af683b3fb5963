/*
 * Connects Qt controls to the model's published properties: each binding refreshes its control
 * from the property now and on every write, and writes the property back only from the user's own
 * action. Pop-up pickers refill and reselect under a signal blocker and write only from
 * `activated`, then show the model's value again. Segmented pickers keep each segment's value as a
 * button property and report clicks through `chosen`. Number fields hand reading, range checks and
 * writing to a camera::NumberEntry built by bindField, which is told whenever the property
 * changes. The lambdas hold properties and formatters by reference, so these must outlive the
 * controls bound to them.
 */
#include "app/Bindings.h"

#include "app/Style.h"
#include "app/Symbols.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace app {
namespace {

// Leaves wheel turns over a control without the keyboard focus to its parents.
class WheelWithFocusOnly : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true keeps the control from handling the turn, and because the event is left
    // ignored, Qt goes on to offer it to the parent widget, which can scroll.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            if (auto* control = qobject_cast<QWidget*>(watched); control && !control->hasFocus()) {
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void takeWheelOnlyWithFocus(QWidget* control) {
    // StrongFocus takes the focus from Tab and clicks but not from the wheel, so a turn can never
    // first give the control focus and then change it.
    control->setFocusPolicy(Qt::StrongFocus);
    // The filter is a child of the control and is destroyed with it.
    control->installEventFilter(new WheelWithFocusOnly(control));
}

QLabel* textLabel(const platform::Published<QString>& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The label keeps a reference to `text`, so the property must live as long as the label.
    follow(
        label, [label, &text] { label->setText(text()); }, text);
    return label;
}

// ---------------------------------------------------------------------------
// Pop-up pickers

namespace {

void showPickerSelection(QComboBox* picker, std::int64_t value) {
    // The blocker keeps index-change listeners silent; findData answers -1 when no entry holds the
    // value, which shows no selection.
    const QSignalBlocker blocker(picker);
    picker->setCurrentIndex(picker->findData(QVariant::fromValue<qint64>(value)));
}

} // namespace

void bindPicker(QComboBox* picker, std::function<QList<PickerEntry>()> entries,
                std::function<std::int64_t()> selection, std::function<void(std::int64_t)> choose,
                const QList<const platform::PublishedSignal*>& entriesChanged,
                const QList<const platform::PublishedSignal*>& selectionChanged) {
    auto showSelection = [picker, selection] { showPickerSelection(picker, selection()); };
    auto refill = [picker, entries, showSelection] {
        // Clearing and adding items moves the current index on their own; the blocker keeps those
        // moves from reaching listeners.
        const QSignalBlocker blocker(picker);
        picker->clear();
        for (const PickerEntry& entry : entries()) {
            picker->addItem(entry.text, QVariant::fromValue<qint64>(entry.value));
        }
        // Adding the first item to an empty picker selects it, so the model's selection is shown
        // again after every refill.
        showSelection();
    };
    for (const platform::PublishedSignal* source : entriesChanged) {
        // The picker is the connection's context, so the connections end when the picker is
        // destroyed.
        QObject::connect(source, &platform::PublishedSignal::changed, picker, refill);
    }
    for (const platform::PublishedSignal* source : selectionChanged) {
        QObject::connect(source, &platform::PublishedSignal::changed, picker, showSelection);
    }
    takeWheelOnlyWithFocus(picker);
    // `activated` comes only from the user's choice, never from a refill.
    QObject::connect(picker, &QComboBox::activated, picker,
                     [picker, choose, showSelection](int index) {
                         const QVariant value = picker->itemData(index);
                         if (value.isValid()) {
                             choose(value.toLongLong());
                         }
                         // Shows the model's value after the choice, so a choice the model refuses
                         // or changes is not left on screen.
                         showSelection();
                     });
    // The first fill, so the picker shows the entries and selection before any signal fires.
    refill();
}

void bindPositionPicker(QComboBox* picker, const platform::Published<QStringList>& values,
                        platform::Published<std::int64_t>& position) {
    bindPicker(
        picker,
        [&values] {
            QList<PickerEntry> entries;
            for (qsizetype i = 0; i < values().size(); ++i) {
                entries.append({values().at(i), std::int64_t(i)});
            }
            return entries;
        },
        [&position] { return position(); }, [&position](std::int64_t chosen) { position = chosen; },
        {&values}, {&position});
}

// ---------------------------------------------------------------------------
// Segmented pickers

SegmentedPicker::SegmentedPicker(QWidget* parent)
    : QWidget(parent), layout_(new QHBoxLayout(this)), group_(new QButtonGroup(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // A non-exclusive group lets showSelection uncheck every segment when the value matches none;
    // an exclusive group could not uncheck its last checked button.
    group_->setExclusive(false);
    // Joined segments; the chosen one in the accent colour.
    setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid rgba(255, 255, 255, 45); border-left-width: 0px;"
        " background: rgba(255, 255, 255, 20); padding: 2px 2px; }"
        "QToolButton[firstSegment=\"true\"] { border-left-width: 1px; }"
        "QToolButton:checked { background: palette(highlight); color: palette(highlighted-text); "
        "}"));
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        // The id is the segment's position, and the value is read from the button's property, so
        // segments need not be added in order of value.
        const std::int64_t value = group_->button(id)->property("segmentValue").toLongLong();
        emit chosen(value);
    });
}

QAbstractButton* SegmentedPicker::addSegment(const QString& text, std::int64_t value,
                                             const QString& symbol) {
    auto* button = new QToolButton(this);
    // Buttons are numbered by how many were added before, so the third segment of a picker named
    // "p" is "p_2".
    button->setObjectName(objectName() + QStringLiteral("_") +
                          QString::number(group_->buttons().size()));
    button->setCheckable(true);
    // Only the first segment draws a left border; the others rely on their left neighbour's right
    // border, so joined borders are never doubled.
    button->setProperty("firstSegment", group_->buttons().isEmpty());
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    button->setProperty("segmentValue", QVariant::fromValue<qint64>(value));
    if (symbol.isEmpty()) {
        button->setText(text);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    } else {
        setSymbol(button, symbol,
                  style::labelColour(style::windowPalette(), style::LabelColour::primary));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    // The id equals the button's position in the group: 0, 1, 2 for the first three segments.
    group_->addButton(button, int(group_->buttons().size()));
    layout_->addWidget(button);
    return button;
}

void SegmentedPicker::setSegmentFont(const QFont& font) {
    constexpr int frame = 6; // padding and border on both sides
    for (QAbstractButton* button : group_->buttons()) {
        button->setFont(font);
        // A text 40 pixels wide gives a minimum width of 46; a symbol-only segment has no text and
        // gets 6.
        button->setMinimumWidth(QFontMetrics(font).horizontalAdvance(button->text()) + frame);
    }
}

void SegmentedPicker::showSelection(std::int64_t value) {
    for (QAbstractButton* button : group_->buttons()) {
        // Each segment is checked or unchecked on its own, so segments sharing a value are all
        // shown as chosen together.
        button->setChecked(button->property("segmentValue").toLongLong() == value);
    }
}

// Answers the first checked segment in the order they were added.
std::optional<std::int64_t> SegmentedPicker::selection() const {
    for (QAbstractButton* button : group_->buttons()) {
        if (button->isChecked()) {
            return button->property("segmentValue").toLongLong();
        }
    }
    return std::nullopt;
}

QList<QAbstractButton*> SegmentedPicker::segments() const {
    return group_->buttons();
}

void bindSegmentedPicker(SegmentedPicker* picker, platform::Published<std::int64_t>& value) {
    follow(
        picker, [picker, &value] { picker->showSelection(value()); }, value);
    QObject::connect(picker, &SegmentedPicker::chosen, picker, [picker, &value](std::int64_t v) {
        // Clicking a checked segment unchecks it in the non-exclusive group, so the selection is
        // shown again from what the property now holds.
        value = v;
        picker->showSelection(value());
    });
}

// ---------------------------------------------------------------------------
// Number fields

namespace {

// `accept` answers the value a read entry gives, or none.
camera::NumberEntry* bindField(QLineEdit* field, const camera::NumberFormatter& formatter,
                               const platform::PublishedSignal& changed,
                               std::function<double()> value,
                               std::function<std::optional<double>(double)> accept,
                               std::function<void(double)> write) {
    field->setPlaceholderText(QString());
    auto* entry = new camera::NumberEntry(
        field, formatter,
        [&formatter, accept, write](const QString& text) {
            const std::optional<double> read = formatter.parse(text);
            const std::optional<double> accepted = read ? accept(*read) : std::nullopt;
            if (accepted) {
                write(*accepted);
            }
            return accepted.has_value();
        },
        [&formatter, value] { return formatter.format(value()); });
    // Every write of the property tells the entry, with the entry as context so the connection
    // ends with it.
    QObject::connect(&changed, &platform::PublishedSignal::changed, entry,
                     [entry] { entry->storedValueChanged(); });
    return entry;
}

// Whole numbers from `least` to `most` that an integer holds exactly.
std::optional<double> wholeNumber(double read, double least, double most) {
    // trunc rejects fractions such as 3.5 and NaN; the range check rejects infinities and whole
    // numbers outside the bounds, so 7 passes for 0 to 10 but 11 does not.
    if (std::trunc(read) != read || read < least || read > most) {
        return std::nullopt;
    }
    return read;
}

} // namespace

camera::NumberEntry* bindNumberField(QLineEdit* field, const camera::NumberFormatter& formatter,
                                     platform::Published<double>& value,
                                     std::function<QString()> why) {
    camera::NumberEntry* entry = bindField(
        field, formatter, value, [&value] { return value(); },
        [](double read) { return std::optional<double>(read); },
        [&value](double accepted) { value = accepted; });
    entry->explainRefusals(std::move(why));
    return entry;
}

camera::NumberEntry* bindCountField(QLineEdit* field, const camera::NumberFormatter& formatter,
                                    platform::Published<std::int64_t>& value, std::int64_t least,
                                    std::int64_t most, std::function<QString()> why) {
    // Beyond 2^53 a double no longer holds every whole number.
    constexpr double exact = 9007199254740992.0;
    // Bounds are clamped to plus or minus 2^53, so with `least` 0 and `most` INT64_MAX the field
    // takes 0 to 2^53 and every accepted value converts to an integer exactly.
    const double lowest = std::max(double(least), -exact);
    const double highest = std::min(double(most), exact);
    camera::NumberEntry* entry = bindField(
        field, formatter, value, [&value] { return double(value()); },
        [lowest, highest](double read) { return wholeNumber(read, lowest, highest); },
        [&value](double accepted) { value = std::int64_t(accepted); });
    entry->explainRefusals(std::move(why));
    return entry;
}

QLabel* fieldReason(const camera::NumberEntry& entry, QWidget* parent) {
    QLabel* label = camera::reasonLabel(entry.reason, parent);
    // The entry is a child of its field, so a field named "countField" gets a label named
    // "countFieldReason".
    label->setObjectName(entry.parent()->objectName() + QStringLiteral("Reason"));
    label->setFont(style::subheadlineFont());
    return label;
}

int numberFieldWidth(const QLineEdit& field) {
    constexpr int leastWidth = 74;
    // The widest text the field must show: a 10-digit negative count formatted by the image-count
    // formatter, separators included.
    const QString widest = camera::imageCountFormatter().format(-8888888888.0);
    // The text, the field's own margin on each side (2) and the cursor.
    constexpr int fieldMargins = 2 * 2 + 1;
    const QMargins textMargins = field.textMargins();
    const QSize contents(field.fontMetrics().horizontalAdvance(widest) + fieldMargins +
                             textMargins.left() + textMargins.right(),
                         field.fontMetrics().height());
    // Asks the style for the frame around the text as a line edit does for its own size, so the
    // width includes the frame the current style draws.
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.lineWidth = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field);
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QSize frame =
        field.style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, &field);
    // A style answering 68 pixels still gives 74; a wider font or frame gives more.
    return std::max(leastWidth, frame.width());
}

// ---------------------------------------------------------------------------

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left-button release inside the label counts as a click, so pressing and dragging out
    // before release does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
    // The base class still handles every release, clicked or not.
    QLabel::mouseReleaseEvent(event);
}

} // namespace app
