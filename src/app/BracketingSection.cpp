/*
 * Builds the sidebar's bracketing section: a segmented picker of the capture type above a stack of
 * the focus, exposure and program panels. A segment's value is the capture type's raw value; a
 * click writes camera.captureType when the value names a type, and refreshPanels then shows that
 * type's segment and the panels it uses. refreshPanels also runs whenever captureType is written
 * elsewhere. While a capture runs, the type picker and the focus and exposure panels are disabled.
 */
#include "app/BracketingSection.h"

#include "app/Bindings.h"
#include "app/ExposureBracketPanel.h"
#include "app/FocusBracketPanel.h"
#include "app/SectionLayout.h"
#include "app/Style.h"
#include "app/Symbols.h"
#include "camera/Camera.h"
#include "camera/ProgrammedBracket.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

namespace app {

BracketingSection::BracketingSection(camera::Camera& camera, QWidget* parent)
    : QWidget(parent), camera_(camera), captureType_(new SegmentedPicker(this)) {
    setObjectName(QStringLiteral("bracketingSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The capture-type stack, aligned to the leading edge.
    auto* typeStack = new QWidget(this);
    QVBoxLayout* typeLayout = sectionStack(typeStack);
    typeLayout->addWidget(
        style::subheadline(QStringLiteral("Bracketing:"), style::LabelColour::secondary));
    captureType_->setObjectName(QStringLiteral("captureTypePicker"));
    // Segments are added in this order, while each carries its type's raw value, so segment
    // position and value need not match.
    const std::pair<const char*, camera::CaptureType> segments[] = {
        {"Focus", camera::CaptureType::focus},
        {"Exposure", camera::CaptureType::exposure},
        {"Combined", camera::CaptureType::combined},
        {"Program", camera::CaptureType::program},
    };
    for (const auto& [text, type] : segments) {
        QAbstractButton* segment =
            captureType_->addSegment(QString::fromLatin1(text), camera::rawValue(type));
        style::setLabelColour(segment, style::LabelColour::secondary);
    }
    captureType_->setSegmentFont(style::subheadlineFont());
    connect(captureType_, &SegmentedPicker::chosen, this, [this](std::int64_t value) {
        // A raw value that names no capture type is ignored and leaves the camera's type as it
        // was.
        if (const auto type = camera::captureTypeFromRawValue(value)) {
            camera_.captureType = *type;
        }
        // Refreshing even when nothing is written puts the shown segment back to the camera's type
        // after an unknown value or a click on the already checked segment.
        refreshPanels();
    });
    typeLayout->addWidget(captureType_);
    layout->addWidget(typeStack);

    // The panel stack: the bracket panel (the sidebar keeps the capture
    // footer below its scrolling sections).
    auto* bracketPanel = new QWidget(this);
    bracketPanel->setObjectName(QStringLiteral("bracketPanel"));
    auto* panelLayout = new QVBoxLayout(bracketPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    focusPanel_ = new FocusBracketPanel(camera, bracketPanel);
    exposurePanel_ = new ExposureBracketPanel(camera, bracketPanel);
    programPanel_ = new camera::ProgrammedBracket(*camera.programs, camera, bracketPanel);
    // The editor's texts in the default style (its step rows draw theirs in
    // the subheadline style from it); its picker of the small control size.
    programPanel_->setFont(style::bodyFont());
    // findChild answers null when the editor has no child of that name, and the step is then
    // skipped.
    if (auto* picker = programPanel_->findChild<QWidget*>(QStringLiteral("programPicker"))) {
        picker->setFont(style::systemFont(style::smallControlTextSize));
        takeWheelOnlyWithFocus(picker);
    }
    // The program editor's add buttons show the window's "plus" symbol.
    for (const QString& name :
         {QStringLiteral("addProgramButton"), QStringLiteral("addStepButton")}) {
        if (auto* add = programPanel_->findChild<QAbstractButton*>(name)) {
            setSymbol(add, QStringLiteral("plus"),
                      style::labelColour(style::windowPalette(), style::LabelColour::primary));
        }
    }
    panelLayout->addWidget(focusPanel_);
    panelLayout->addWidget(exposurePanel_);
    panelLayout->addWidget(programPanel_);
    // The panel stack takes the spare height; the type picker keeps its own.
    layout->addWidget(bracketPanel, 1);

    // Follows captureType so a type set outside this section also switches the panels.
    follow(
        this, [this] { refreshPanels(); }, camera.captureType);
    // What defines the running capture stays as it is until the capture
    // ends (the program editor keeps its own).
    follow(
        this,
        [this] {
            const bool idle = !camera_.isBusyCapturing();
            for (QWidget* setting :
                 {static_cast<QWidget*>(captureType_), static_cast<QWidget*>(focusPanel_),
                  static_cast<QWidget*>(exposurePanel_)}) {
                setting->setEnabled(idle);
            }
        },
        camera.isBusyCapturing);
}

void BracketingSection::refreshPanels() {
    // Combined shows both the focus and the exposure panel, program shows only the program editor,
    // and focus or exposure shows its own panel alone.
    const camera::CaptureType type = camera_.captureType();
    captureType_->showSelection(camera::rawValue(type));
    focusPanel_->setVisible(type == camera::CaptureType::focus ||
                            type == camera::CaptureType::combined);
    exposurePanel_->setVisible(type == camera::CaptureType::exposure ||
                               type == camera::CaptureType::combined);
    programPanel_->setVisible(type == camera::CaptureType::program);
}

} // namespace app
