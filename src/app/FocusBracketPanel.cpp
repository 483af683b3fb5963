/*
 * Builds the focus panel as a section stack: a header, then four labelled rows whose widgets are
 * bound to the camera's focus-bracketing values. Each of the two text fields gets a reason line
 * under it that shows why an entry was refused. The offset picker lists a fixed range of whole
 * numbers, and the direction picker offers two symbol-only segments.
 */
#include "app/FocusBracketPanel.h"

#include "app/Bindings.h"
#include "app/SectionLayout.h"
#include "camera/Camera.h"

#include <QComboBox>
#include <QLineEdit>
#include <QVBoxLayout>

namespace app {

FocusBracketPanel::FocusBracketPanel(camera::Camera& camera, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("focusBracketPanel"));
    QVBoxLayout* layout = sectionStack(this);
    layout->addWidget(sectionHeader(QStringLiteral("Focus"), this));

    auto* images = new QLineEdit;
    images->setObjectName(QStringLiteral("numberOfImagesField"));
    // A bracket takes at least one picture, and at most what the capture can count.
    camera::NumberEntry* imagesEntry = bindCountField(
        images, camera::imageCountFormatter(), camera.numberOfImages,
        camera::Camera::leastNumberOfImages, camera::Camera::mostNumberOfImages, [] {
            // The refusal text formats its bounds with the same formatter the field uses, so the
            // limits read exactly as typed counts are shown.
            const camera::NumberFormatter& count = camera::imageCountFormatter();
            return QStringLiteral("The number of images must be a whole number from ") +
                   count.format(double(camera::Camera::leastNumberOfImages)) +
                   QStringLiteral(" to ") +
                   count.format(double(camera::Camera::mostNumberOfImages)) + QStringLiteral(".");
        });
    layout->addWidget(labelledRow(QStringLiteral("Number of Images: "), images, this));
    layout->addWidget(fieldReason(*imagesEntry, this));
    images->setFixedWidth(numberFieldWidth(*images));

    auto* offset = new QComboBox;
    offset->setObjectName(QStringLiteral("focusOffsetPicker"));
    offset->setFixedWidth(pickerWidth);
    // The picker reads and writes the camera's published offset, and that same value is passed as
    // the one to follow, so a change made elsewhere moves the selection.
    bindPicker(
        offset,
        [] {
            QList<PickerEntry> entries;
            // Offers each whole number from 0 to largestOffset inclusive, shown as its digits:
            // with largestOffset 7 that is eight entries, 0 to 7, each stored as its own value.
            for (int value = 0; value <= largestOffset; ++value) {
                entries.append({QString::number(value), value});
            }
            return entries;
        },
        [&camera] { return camera.focusBracketingOffset(); },
        [&camera](std::int64_t value) { camera.focusBracketingOffset = value; }, {},
        {&camera.focusBracketingOffset});
    layout->addWidget(labelledRow(QStringLiteral("Focus Offset:"), offset, this));

    auto* direction = new SegmentedPicker;
    direction->setObjectName(QStringLiteral("directionPicker"));
    direction->setFixedWidth(pickerWidth);
    // Segment values 0 and 1 are what the bound direction stores; the segments show only a symbol
    // and no text.
    direction->addSegment(QString(), 0, QStringLiteral("person"));
    direction->addSegment(QString(), 1, QStringLiteral("cloud"));
    bindSegmentedPicker(direction, camera.focusBracketingDirection);
    layout->addWidget(labelledRow(QStringLiteral("Direction: "), direction, this));

    auto* delay = new QLineEdit;
    delay->setObjectName(QStringLiteral("delayBetweenField"));
    camera::NumberEntry* delayEntry =
        bindNumberField(delay, camera::bracketDelayFormatter(), camera.focusBracketingDelay, [] {
            // Only a lower bound is stated; if the formatter has no minimum, the text formats 0
            // instead.
            const camera::NumberFormatter& seconds = camera::bracketDelayFormatter();
            return QStringLiteral(
                       "The delay between shots must be a number of seconds, at least ") +
                   seconds.format(seconds.minimum().value_or(0.0)) + QStringLiteral(".");
        });
    layout->addWidget(labelledRow(QStringLiteral("Delay Between: "), delay, this));
    layout->addWidget(fieldReason(*delayEntry, this));
    delay->setFixedWidth(numberFieldWidth(*delay));
}

} // namespace app
