/*
 * Builds the row widget for one program step and keeps it current, with small helpers for colour,
 * font, list lookup and whole-second parsing. The constructor lays out the number label and a
 * column of four value rows. It wires the "Bulb" box and the seconds field to write back into the
 * shared Step, and it subscribes to the step's fields and to the camera's capture state. Every
 * step change goes through refresh, which rereads the step and the camera's value lists; a font
 * change runs applyFont and then refresh. The step's `shutterSpeed` holds one of two kinds of
 * number: a position in the camera's shutter-speed list for an ordinary step, and seconds for a
 * bulb step.
 */
#include "camera/StepView.h"

#include "camera/Camera.h"
#include "camera/ElidingText.h"
#include "camera/NumberFormatters.h"
#include "camera/Programs.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace camera {
namespace {

// Works on a copy of the palette and sets the three text roles to the secondary colour, so the
// labels, the line edit and the check box text inside the column all draw at half strength.
QPalette secondaryPalette(QPalette palette) {
    const QColor colour = secondaryColour(palette);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, colour);
    }
    return palette;
}

} // namespace

QColor secondaryColour(const QPalette& palette) {
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.5);
    return colour;
}

QFont subheadlineFont(QFont font) {
    // Point sizes scale exactly, so 13 pt becomes 11 pt. A pixel-sized font is rounded, so 20 px
    // becomes qRound(16.92) = 17. A font with neither size set is returned unchanged.
    constexpr double scale = 11.0 / 13.0;
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * scale);
    } else if (font.pixelSize() > 0) {
        font.setPixelSize(std::max(1, qRound(font.pixelSize() * scale)));
    }
    return font;
}

QString valueText(const QStringList& values, std::int64_t position) {
    // Both ends are checked before the narrowing cast, so a negative or huge stored position gives
    // the empty text and never an out-of-range access. With three values, position 3 or -1 shows
    // nothing.
    return position >= 0 && position < values.size() ? values.at(qsizetype(position)) : QString();
}

std::optional<std::int64_t> wholeSeconds(const QString& entry, const QLocale& locale) {
    const std::optional<double> value = stepValueFormatter().parse(entry, locale);
    constexpr double limit = 9223372036854775808.0; // 2^63
    // NaN fails the first test because trunc(NaN) differs from itself, infinities fail the range
    // test, and 2.5 fails because trunc gives 2. The range is checked before the cast, which would
    // be undefined outside it; -2^63 is accepted and 2^63 is not.
    if (!value || *value != std::trunc(*value) || *value < -limit || *value >= limit) {
        return std::nullopt;
    }
    return std::int64_t(*value);
}

StepView::StepView(std::shared_ptr<Step> step, Camera& camera, double valueWidth, QWidget* parent)
    : QWidget(parent), step(std::move(step)), camera(camera), valueWidth(valueWidth) {
    setObjectName(QStringLiteral("stepView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    const int cellWidth = qRound(valueWidth);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 6, 6);

    number_ = new QLabel(this);
    number_->setObjectName(QStringLiteral("stepNumber"));
    number_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(number_, 0, Qt::AlignVCenter);

    auto* column = new QWidget(this);
    column_ = column;
    // The column carries the secondary palette, so every label and value cell inside it inherits
    // the palette. The number label sits outside the column and keeps the view's own colours.
    column->setPalette(secondaryPalette(palette()));
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    row->addWidget(column, 1, Qt::AlignVCenter);

    const auto valueCell = [column, cellWidth](const QString& name) {
        auto* cell = new QLabel(column);
        cell->setObjectName(name);
        cell->setFixedWidth(cellWidth);
        cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return cell;
    };

    auto* first = new QHBoxLayout;
    bulb_ = new ElidingCheckBox(QStringLiteral("Bulb"), column);
    bulb_->setObjectName(QStringLiteral("bulbCheckBox"));
    first->addWidget(bulb_);
    first->addStretch();
    bulbSeconds_ = new QLineEdit(column);
    bulbSeconds_->setObjectName(QStringLiteral("bulbSecondsField"));
    bulbSeconds_->setPlaceholderText(QStringLiteral("Shutter speed:"));
    bulbSeconds_->setFixedWidth(cellWidth);
    bulbSeconds_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    first->addWidget(bulbSeconds_);
    shutterSpeedLabel_ = new ElidingLabel(QStringLiteral("Shutter speed: "), column);
    shutterSpeedLabel_->setObjectName(QStringLiteral("shutterSpeedLabel"));
    first->addWidget(shutterSpeedLabel_);
    shutterSpeedValue_ = valueCell(QStringLiteral("shutterSpeedValue"));
    first->addWidget(shutterSpeedValue_);
    rows->addLayout(first);

    const auto labelledRow = [column, rows, &valueCell](const QString& text, const QString& name) {
        auto* line = new QHBoxLayout;
        line->addStretch();
        auto* label = new ElidingLabel(text, column);
        label->setObjectName(name + QStringLiteral("Label"));
        line->addWidget(label);
        QLabel* cell = valueCell(name + QStringLiteral("Value"));
        line->addWidget(cell);
        rows->addLayout(line);
        return cell;
    };
    isoValue_ = labelledRow(QStringLiteral("iso: "), QStringLiteral("iso"));
    apertureValue_ = labelledRow(QStringLiteral("aperture: "), QStringLiteral("aperture"));
    delayValue_ = labelledRow(QStringLiteral("delay: "), QStringLiteral("delay"));

    // `clicked` fires only on user action, not on the setChecked in refresh, so writing the step
    // back here does not loop through the isBulb observer.
    connect(bulb_, &QCheckBox::clicked, this,
            [this](bool checked) { this->step->isBulb = checked; });
    bulbEntry_ = new NumberEntry(
        bulbSeconds_, stepValueFormatter(),
        [this](const QString& entry) {
            // A field that is being hidden can still end its editing.
            if (!this->step->isBulb()) {
                return true;
            }
            // The entry is parsed in the default locale. A number that parses but lies outside
            // 1…2147483647, such as 0 or 3000000000, is refused the same way as unreadable text.
            // Only an accepted value is written to the step, which then redraws through its
            // observer.
            const std::optional<std::int64_t> seconds = wholeSeconds(entry);
            if (!seconds || *seconds < leastBulbSeconds || *seconds > mostBulbSeconds) {
                return false;
            }
            this->step->shutterSpeed = *seconds;
            return true;
        },
        [this] { return stepValueFormatter().format(double(this->step->shutterSpeed())); });
    bulbEntry_->explainRefusals([this] {
        const NumberFormatter& seconds = imageCountFormatter(); // whole numbers
        return QStringLiteral("The bulb time of step ") +
               QString::number(qint64(this->step->id())) +
               QStringLiteral(" must be a whole number of seconds from ") +
               seconds.format(double(leastBulbSeconds)) + QStringLiteral(" to ") +
               seconds.format(double(mostBulbSeconds)) + QStringLiteral(".");
    });
    const auto followCapture = [this] {
        const bool idle = !this->camera.isBusyCapturing();
        bulb_->setEnabled(idle);
        bulbSeconds_->setEnabled(idle);
    };
    camera.isBusyCapturing.observe(this, followCapture);
    // Called once here so that the controls match the capture state at construction, not only
    // after its next change.
    followCapture();

    applyFont();

    const auto redraw = [this] { refresh(); };
    this->step->id.observe(this, redraw);
    this->step->isBulb.observe(this, redraw);
    this->step->shutterSpeed.observe(this, redraw);
    this->step->isoSensitivity.observe(this, redraw);
    this->step->fNumber.observe(this, redraw);
    this->step->delay.observe(this, redraw);
    refresh();
}

const platform::Published<QString>& StepView::bulbReason() const {
    return bulbEntry_->reason;
}

void StepView::setNumberWidth(int width) {
    numberWidth_ = width;
    refreshNumberWidth();
}

void StepView::refreshNumberWidth() {
    // Takes the wider of the list's width and this row's own number text, so a width measured
    // elsewhere never cuts the number. With width 20 and a number needing 24, the label is 24
    // wide.
    number_->setFixedWidth(
        std::max(numberWidth_, number_->fontMetrics().horizontalAdvance(number_->text())));
}

void StepView::refresh() {
    number_->setText(QString::number(qint64(step->id())));
    refreshNumberWidth();
    const bool isBulb = step->isBulb();
    bulb_->setChecked(isBulb);
    bulbSeconds_->setVisible(isBulb);
    shutterSpeedLabel_->setVisible(!isBulb);
    shutterSpeedValue_->setVisible(!isBulb);
    // For a bulb step, `shutterSpeed` is seconds and the field's entry is told that the stored
    // value changed. For any other step it is a position in the camera's list, so a list the
    // camera has shortened leaves the cell empty.
    if (isBulb) {
        bulbEntry_->storedValueChanged();
    } else {
        shutterSpeedValue_->setText(valueText(camera.ssValues(), step->shutterSpeed()));
    }
    isoValue_->setText(valueText(camera.isoValues(), step->isoSensitivity()));
    apertureValue_->setText(valueText(camera.apertureValues(), step->fNumber()));
    delayValue_->setText(stepValueFormatter().format(step->delay()));
}

void StepView::applyFont() {
    // The column font is set first. The seconds field lives in the column and takes that font, so
    // the height read next matches the subheadline size.
    column_->setFont(subheadlineFont(font()));
    // A bulb step's row is as high as any other: the texts in place of the
    // seconds field take its height.
    const int fieldHeight = bulbSeconds_->sizeHint().height();
    shutterSpeedLabel_->setMinimumHeight(fieldHeight);
    shutterSpeedValue_->setMinimumHeight(fieldHeight);
}

void StepView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        applyFont();
        refresh();
    }
}

void StepView::showEvent(QShowEvent* event) {
    // The camera's lists may have changed while the view was hidden.
    refresh();
    QWidget::showEvent(event);
}

void StepView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(secondaryColour(palette()), 1.0));
    painter.setBrush(Qt::NoBrush);
    // A 1-point line whose outer edge lies 1 point inside the row.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 10, 10);
}

} // namespace camera
