// The sidebar: connection, live-view settings, exposure control and
// bracketing sections above a flexible space, 250 points wide, with
// controls of the small control size.
#pragma once

#include <QWidget>

namespace camera {
class Camera;
}

namespace app {

class SidebarPanel : public QWidget {
    Q_OBJECT
public:
    // The sidebar's width, in points.
    static constexpr int width = 250;

    SidebarPanel(camera::Camera& camera, bool& isLVSettingsHidden, QWidget* parent = nullptr);
};

} // namespace app
