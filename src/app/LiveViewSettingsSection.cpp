/*
 * Builds a divided section whose header holds a caption and a Show/Hide label, and whose body
 * holds two number rows for the live-view refresh intervals. The hidden state is a bool owned by
 * the caller and held by reference, so it must outlive the section. refresh mirrors that flag into
 * the label text and the rows' visibility, and toggling flips it.
 */
#include "app/LiveViewSettingsSection.h"

#include "app/Bindings.h"
#include "app/SectionLayout.h"
#include "app/Style.h"
#include "camera/Camera.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace app {
namespace {

// A number row: label and a field bound through the refresh-interval
// formatter, and under it the reason of a refusal. `what` names the value
// in the reason.
QWidget* numberFieldRow(const QString& label, const QString& name, const QString& what,
                        platform::Published<double>& value, QWidget* parent) {
    auto* field = new QLineEdit;
    field->setObjectName(name);
    camera::NumberEntry* entry =
        bindNumberField(field, camera::refreshIntervalFormatter(), value, [what] {
            const camera::NumberFormatter& seconds = camera::refreshIntervalFormatter();
            return QStringLiteral("The ") + what +
                   QStringLiteral(" must be a number of seconds from ") +
                   seconds.format(seconds.minimum().value_or(0.0)) + QStringLiteral(" to ") +
                   seconds.format(seconds.maximum().value_or(0.0)) + QStringLiteral(".");
        });
    auto* rows = new QWidget(parent);
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(style::defaultSpacing);
    layout->addWidget(labelledRow(label, field, rows));
    layout->addWidget(fieldReason(*entry, rows));
    field->setFixedWidth(numberFieldWidth(*field));
    return rows;
}

} // namespace

LiveViewSettingsSection::LiveViewSettingsSection(camera::Camera& camera, bool& isLVSettingsHidden,
                                                 QWidget* parent)
    : QWidget(parent), isLVSettingsHidden_(isLVSettingsHidden), toggle_(new ClickableLabel(this)),
      intervalRows_(new QWidget(this)) {
    setObjectName(QStringLiteral("liveViewSettingsSection"));
    QVBoxLayout* layout = dividedSectionStack(this);
    // The layout's widget may be an inner one rather than this, so the header and the rows are
    // parented to it directly.
    QWidget* content = layout->parentWidget();

    auto* header = new QWidget(content);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->addWidget(
        style::subheadline(QStringLiteral("Live View Settings"), style::LabelColour::secondary));
    headerLayout->addStretch(1);
    toggle_->setObjectName(QStringLiteral("liveViewSettingsToggle"));
    toggle_->setFont(style::subheadlineFont());
    style::setLabelColour(toggle_, style::LabelColour::tertiary);
    toggle_->setCursor(Qt::PointingHandCursor);
    headerLayout->addWidget(toggle_);
    connect(toggle_, &ClickableLabel::clicked, this, [this] { toggleLiveViewSettings(); });
    layout->addWidget(header);

    auto* rowsLayout = new QVBoxLayout(intervalRows_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(style::defaultSpacing);
    rowsLayout->addWidget(numberFieldRow(
        QStringLiteral("Refresh Interval: "), QStringLiteral("refreshIntervalField"),
        QStringLiteral("refresh interval"), camera.liveViewRefreshInterval, intervalRows_));
    rowsLayout->addWidget(numberFieldRow(QStringLiteral("Capture Refresh Interval: "),
                                         QStringLiteral("captureRefreshIntervalField"),
                                         QStringLiteral("capture refresh interval"),
                                         camera.liveViewCaptureRefreshInterval, intervalRows_));
    // intervalRows_ starts as a child of this so that the rows can be built under it in the
    // initialiser; it is moved to the content widget before it joins the layout.
    intervalRows_->setParent(content);
    layout->addWidget(intervalRows_);
    // Applies the flag's initial value, so a section built while hidden starts with Show and no
    // rows.
    refresh();
}

void LiveViewSettingsSection::toggleLiveViewSettings() {
    // Writes through the reference, so the caller's flag changes as well.
    isLVSettingsHidden_ = !isLVSettingsHidden_;
    refresh();
}

void LiveViewSettingsSection::refresh() {
    toggle_->setText(isLVSettingsHidden_ ? QStringLiteral("Show") : QStringLiteral("Hide"));
    intervalRows_->setVisible(!isLVSettingsHidden_);
}

} // namespace app
