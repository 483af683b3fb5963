// The sidebar: connection, live-view settings, exposure control and
// bracketing sections above a flexible space, with controls of the small
// control size.
//
// The sidebar is as wide as the program editor's step rows need to show
// their texts whole: with the system's sans-serif font at the window's
// sizes (11 pixels for the rows, 13 for the step numbers), a row with a
// three-digit number, its "Bulb" box, "Shutter speed: " and an 80-point
// value cell, beside the list's scroll bar, needs a little over 300 points.
// It scrolls as a whole when the window is lower than its content, so no
// section is squeezed or cut: the steps list keeps the height of three
// rows and every text its lines. The sidebar keeps room for its scroll bar
// beside the content whether it scrolls or not, so neither the sections
// nor the live-view pane move when the bar comes and goes.
#pragma once

#include <QScrollArea>

namespace camera {
class Camera;
}

namespace app {

class SidebarPanel : public QScrollArea {
    Q_OBJECT
public:
    // The width of the sidebar's content, in points.
    static constexpr int width = 310;

    SidebarPanel(camera::Camera& camera, bool& isLVSettingsHidden, QWidget* parent = nullptr);

    // The whole content's height: the window opens showing all of it when
    // the screen has room.
    QSize sizeHint() const override;
    // Any height: the content scrolls.
    QSize minimumSizeHint() const override;

    // The room kept for the scroll bar beside the content.
    int scrollBarWidth() const;
};

} // namespace app
