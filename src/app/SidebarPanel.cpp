#include "app/SidebarPanel.h"

#include "app/BracketingSection.h"
#include "app/ConnectionSection.h"
#include "app/ExposureControlSection.h"
#include "app/LiveViewSettingsSection.h"
#include "app/Style.h"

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
}

} // namespace app
