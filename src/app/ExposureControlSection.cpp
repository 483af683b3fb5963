/*
 * Builds the sidebar's exposure block: three labelled pickers for shutter speed, aperture and ISO.
 * Each picker shows a published list of values, and choosing an entry writes that entry's position
 * to the matching published position. All three pickers are enabled only while a camera is
 * connected and no capture is running.
 */
#include "app/ExposureControlSection.h"

#include "app/Bindings.h"
#include "app/SectionLayout.h"
#include "app/Style.h"
#include "camera/Camera.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace app {
namespace {

// One picker with its label; choosing an entry writes its position.
QWidget* exposureValuePicker(const QString& label, const QString& name,
                             const platform::Published<QStringList>& values,
                             platform::Published<std::int64_t>& position, QWidget* parent) {
    auto* row = new QWidget(parent);
    // Each row is capped at this width, and the label is capped inside it. The picker expands into
    // the space that is left.
    row->setMaximumWidth(ExposureControlSection::pickerMaximumWidth);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(style::defaultSpacing);
    QLabel* text = style::subheadline(label, style::LabelColour::secondary, row);
    text->setMaximumWidth(ExposureControlSection::labelMaximumWidth);
    layout->addWidget(text);
    auto* picker = new QComboBox(row);
    picker->setObjectName(name);
    picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // This lets the picker be narrower than its longest entry, so a long value does not widen the
    // row.
    picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    bindPositionPicker(picker, values, position);
    layout->addWidget(picker, 1);
    return row;
}

} // namespace

ExposureControlSection::ExposureControlSection(camera::Camera& camera, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("exposureControlSection"));
    QVBoxLayout* layout = dividedSectionStack(this);
    // The rows are parented to the content widget of the divided stack, which is why findChildren
    // below finds all three pickers there.
    QWidget* content = layout->parentWidget();

    layout->addWidget(style::subheadline(QStringLiteral("Exposure Control:"),
                                         style::LabelColour::secondary, content));
    layout->addWidget(exposureValuePicker(QStringLiteral("Shutter Speed"),
                                          QStringLiteral("shutterSpeedPicker"), camera.ssValues,
                                          camera.shutterSpeed, content));
    layout->addWidget(exposureValuePicker(QStringLiteral("Aperture"),
                                          QStringLiteral("aperturePicker"), camera.apertureValues,
                                          camera.aperture, content));
    layout->addWidget(exposureValuePicker(QStringLiteral("ISO"), QStringLiteral("isoPicker"),
                                          camera.isoValues, camera.iso, content));
    // The pickers set the camera's values: without a camera there is nothing
    // to set, and during a capture the sequence sets them.
    const QList<QComboBox*> pickers = content->findChildren<QComboBox*>();
    // One rule applies to all three pickers, and it is evaluated again whenever isConnected or
    // isBusyCapturing changes.
    follow(
        this,
        [pickers, &camera] {
            for (QComboBox* picker : pickers) {
                picker->setEnabled(camera.isConnected() && !camera.isBusyCapturing());
            }
        },
        camera.isConnected, camera.isBusyCapturing);
}

} // namespace app
