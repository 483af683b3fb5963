#include "app/SidebarPanel.h"

#include "app/Bindings.h"
#include "app/BracketingSection.h"
#include "app/ConnectionSection.h"
#include "app/ExposureControlSection.h"
#include "app/LiveViewSettingsSection.h"
#include "app/Style.h"
#include "camera/Camera.h"

#include <QVBoxLayout>

namespace app {

SidebarPanel::SidebarPanel(camera::Camera& camera, bool& isLVSettingsHidden, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("sidebarPanel"));
    setFixedWidth(width);
    // Every control in the sidebar is of the small size; texts set their own style.
    setFont(style::systemFont(style::smallControlTextSize));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(style::defaultMargin, style::defaultMargin, style::defaultMargin,
                               style::defaultMargin);
    layout->setSpacing(style::defaultSpacing);
    layout->addWidget(new ConnectionSection(camera, this));
    layout->addWidget(new LiveViewSettingsSection(camera, isLVSettingsHidden, this));
    layout->addWidget(new ExposureControlSection(camera, this));
    layout->addWidget(new BracketingSection(camera, this));
    layout->addStretch(1);
    // The program editor's list of steps, shown while a program is
    // selected, takes the height the sections leave; the other panels keep
    // their own height above the space.
    const int bracketing = layout->count() - 2;
    const int space = layout->count() - 1;
    follow(
        this,
        [layout, bracketing, space, &camera] {
            const bool program = camera.captureType() == camera::CaptureType::program &&
                                 camera.programs->selectedProgram();
            layout->setStretch(bracketing, program ? 1 : 0);
            layout->setStretch(space, program ? 0 : 1);
        },
        camera.captureType, camera.programs->selectedProgram);
}

} // namespace app
