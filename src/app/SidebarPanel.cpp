#include "app/SidebarPanel.h"

#include "app/Bindings.h"
#include "app/BracketingSection.h"
#include "app/ConnectionSection.h"
#include "app/ExposureControlSection.h"
#include "app/LiveViewSettingsSection.h"
#include "app/Style.h"
#include "camera/Camera.h"

#include <QScrollBar>
#include <QVBoxLayout>

namespace app {

SidebarPanel::SidebarPanel(camera::Camera& camera, bool& isLVSettingsHidden, QWidget* parent)
    : QScrollArea(parent) {
    setObjectName(QStringLiteral("sidebarPanel"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("sidebarContent"));
    content->setFixedWidth(width);
    // Every control in the sidebar is of the small size; texts set their own style.
    content->setFont(style::systemFont(style::smallControlTextSize));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(style::defaultMargin, style::defaultMargin, style::defaultMargin,
                               style::defaultMargin);
    layout->setSpacing(style::defaultSpacing);
    layout->addWidget(new ConnectionSection(camera, content));
    layout->addWidget(new LiveViewSettingsSection(camera, isLVSettingsHidden, content));
    layout->addWidget(new ExposureControlSection(camera, content));
    layout->addWidget(new BracketingSection(camera, content));
    layout->addStretch(1);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);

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

int SidebarPanel::scrollBarWidth() const {
    return verticalScrollBar()->sizeHint().width();
}

QSize SidebarPanel::sizeHint() const {
    const QWidget* content = widget();
    const int height = content->hasHeightForWidth() ? content->heightForWidth(width)
                                                    : content->sizeHint().height();
    return {width + scrollBarWidth(), height};
}

QSize SidebarPanel::minimumSizeHint() const {
    return {width + scrollBarWidth(), 0};
}

} // namespace app
