#include "camera/NumberFormatters.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <cmath>

namespace camera {
namespace {

// invalid: a character no plain decimal has; partial: only a sign or separators so far, including
// empty text; complete: at least one digit.
enum class Syntax { invalid, partial, complete };

// Whether the (trimmed) text is made only of what a plain decimal in the
// locale's form has: one leading sign, digits, decimal and group separators
// (a blank serves for a blank-like group separator). Complete when it has a
// digit.
Syntax decimalSyntax(const QString& text, const QLocale& locale) {
    QStringView rest(text);
    // At most one leading sign is removed, the negative one tried first. A sign anywhere else is
    // neither digit nor separator and makes the text invalid.
    for (const QString& sign : {locale.negativeSign(), locale.positiveSign()}) {
        if (!sign.isEmpty() && rest.startsWith(sign)) {
            rest = rest.mid(sign.size());
            break;
        }
    }
    const QString decimalPoint = locale.decimalPoint();
    const QString groupSeparator = locale.groupSeparator();
    // A locale whose group separator is one blank-like character also accepts any whitespace in
    // its place, so a typed plain space passes.
    const bool blankGroups = groupSeparator.size() == 1 && groupSeparator.at(0).isSpace();
    bool hasDigit = false;
    while (!rest.isEmpty()) {
        if (rest.front().isDigit()) {
            hasDigit = true;
            rest = rest.mid(1);
        } else if (!decimalPoint.isEmpty() && rest.startsWith(decimalPoint)) {
            rest = rest.mid(decimalPoint.size());
        } else if (!groupSeparator.isEmpty() && rest.startsWith(groupSeparator)) {
            rest = rest.mid(groupSeparator.size());
        } else if (blankGroups && rest.front().isSpace()) {
            rest = rest.mid(1);
        } else {
            return Syntax::invalid;
        }
    }
    return hasDigit ? Syntax::complete : Syntax::partial;
}

} // namespace

NumberFormatter::NumberFormatter(std::optional<double> minimum, std::optional<double> maximum,
                                 int minimumFractionDigits)
    : minimum_(minimum), maximum_(maximum), minimumFractionDigits_(minimumFractionDigits) {}

QString NumberFormatter::format(double value, const QLocale& locale) const {
    // Below 0.0005 the value rounds to zero at three digits. For example, -0.0004 would print
    // "-0.000" and be trimmed to "-0.0".
    if (std::fabs(value) < 0.0005) {
        value = 0.0; // shows as zero, without a minus sign
    }
    QString text = locale.toString(value, 'f', maximumFractionDigits);
    const QString decimalPoint = locale.decimalPoint();
    const qsizetype point = text.lastIndexOf(decimalPoint);
    // An infinite or NaN text, or one without a decimal point, has no fraction to trim.
    if (!std::isfinite(value) || point < 0) {
        return text;
    }
    // Drop trailing zeros down to the minimum number of fraction digits.
    const QString zero = locale.zeroDigit();
    // "1.500" with the point at 1 has 3 fraction digits. With a minimum of 1, two zeros go, giving
    // "1.5"; 1 prints "1.000" and becomes "1.0". With a minimum of 0, "2.000" drops to "2." and
    // then loses the point, giving "2".
    qsizetype fractionDigits = text.size() - point - decimalPoint.size();
    while (fractionDigits > minimumFractionDigits_ && text.endsWith(zero)) {
        text.chop(zero.size());
        --fractionDigits;
    }
    if (fractionDigits == 0) {
        text.chop(decimalPoint.size());
    }
    return text;
}

std::optional<double> NumberFormatter::parse(const QString& text, const QLocale& locale) const {
    const QString trimmed = text.trimmed();
    if (decimalSyntax(trimmed, locale) != Syntax::complete) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = locale.toDouble(trimmed, &ok);
    // Both bounds are inclusive.
    if (!ok || !std::isfinite(value) || (minimum_ && value < *minimum_) ||
        (maximum_ && value > *maximum_)) {
        return std::nullopt;
    }
    return value;
}

const NumberFormatter& refreshIntervalFormatter() {
    // A function-local static, built on first call; C++ makes that initialisation happen once even
    // with concurrent callers.
    static const NumberFormatter formatter(0.1, 60.0, 1);
    return formatter;
}

const NumberFormatter& bracketDelayFormatter() {
    static const NumberFormatter formatter(0.0, std::nullopt, 1);
    return formatter;
}

const NumberFormatter& stepValueFormatter() {
    static const NumberFormatter formatter(std::nullopt, std::nullopt, 1);
    return formatter;
}

const NumberFormatter& imageCountFormatter() {
    static const NumberFormatter formatter(std::nullopt, std::nullopt, 0);
    return formatter;
}

NumberValidator::NumberValidator(const NumberFormatter& formatter, QObject* parent)
    : QValidator(parent), formatter_(formatter) {}

QValidator::State NumberValidator::validate(QString& input, int& /*pos*/) const {
    const QLocale locale = this->locale();
    // Only a foreign character is Invalid. An incomplete or out-of-range number is Intermediate,
    // so "0" can be typed on the way to "0.5" although the refresh minimum is 0.1.
    if (decimalSyntax(input.trimmed(), locale) == Syntax::invalid) {
        return Invalid;
    }
    return formatter_.parse(input, locale) ? Acceptable : Intermediate;
}

NumberEntry::NumberEntry(QLineEdit* field, const NumberFormatter& formatter,
                         std::function<bool(const QString&)> take,
                         std::function<QString()> storedText)
    : QObject(field), field_(field), take_(std::move(take)), storedText_(std::move(storedText)) {
    // The validator is a child of the field and keeps a reference to the formatter, which the
    // shared ones satisfy by living for the whole process.
    field->setValidator(new NumberValidator(formatter, field));
    field->installEventFilter(this);
    // Only the user's edits: never a text the binding shows.
    connect(field, &QLineEdit::textEdited, this, [this] {
        editing_ = true;
        clearReason();
    });
    // Emitted when the validator refuses a keystroke; the reason is filled only if explainRefusals
    // gave a `why`.
    connect(field, &QLineEdit::inputRejected, this, [this] { explain(false); });
    showStored();
}

void NumberEntry::explainRefusals(std::function<QString()> why) {
    why_ = std::move(why);
}

void NumberEntry::storedValueChanged() {
    // The user's entry in progress stays until editing ends.
    if (!(field_->hasFocus() && editing_)) {
        showStored();
    }
}

void NumberEntry::endEditing() {
    if (editing_) {
        // Read once: the entry is done with whatever `take` answers.
        editing_ = false;
        explain(take_(field_->text()));
    }
    // Runs even without an edit, so the field always ends on the formatted stored text.
    showStored();
}

void NumberEntry::explain(bool taken) {
    if (taken) {
        clearReason();
    } else if (why_) {
        reason = why_();
    }
}

void NumberEntry::clearReason() {
    // Writes only when there is a reason to clear, so an empty reason is not written again.
    if (!reason().isEmpty()) {
        reason = QString();
    }
}

void NumberEntry::showStored() {
    // Clearing here ends an edit whenever the stored text is shown: on Escape, after endEditing,
    // and on an outside change.
    editing_ = false;
    const QString text = storedText_();
    // setText does not emit textEdited, so showing the stored text never starts an edit.
    if (field_->text() != text) {
        field_->setText(text);
    }
    field_->setModified(false);
}

bool NumberEntry::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_) {
        // Escape gives an entry up, or puts the reason of a refusal away.
        const auto escapes = [this](QEvent* e) {
            // Escape is taken only when there is an edit or a reason to drop; otherwise it goes
            // on, for instance to close a dialog.
            return static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape &&
                   (editing_ || !reason().isEmpty());
        };
        switch (event->type()) {
        // Accepting the override makes Escape arrive as a key press to the field instead of firing
        // a shortcut.
        case QEvent::ShortcutOverride:
            // Escape belongs to the field then, not to a shortcut.
            if (escapes(event)) {
                event->accept();
                return true;
            }
            break;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Not consumed: the line edit still sees Return or Enter after the entry has been
            // read.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                endEditing();
            } else if (escapes(event)) {
                showStored();
                clearReason();
                return true;
            }
            break;
        }
        case QEvent::FocusOut:
            // Popup focus loss is the field's own context menu opening; the entry goes on.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
                endEditing();
            }
            break;
        default:
            break;
        }
    }
    // The base filter lets every event continue to the field.
    return QObject::eventFilter(watched, event);
}

QLabel* reasonLabel(const platform::Published<QString>& reason, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Captures `reason` by reference and reads it at each call, so the label always shows the
    // current reason.
    const auto show = [label, &reason] {
        label->setText(reason());
        label->setVisible(!reason().isEmpty());
    };
    reason.observe(label, show);
    // Shows the current reason at once.
    show();
    return label;
}

} // namespace camera
