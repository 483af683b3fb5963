// The sidebar: the connection, live-view settings, exposure control and
// bracketing sections above a flexible space, and below them the capture
// footer, with controls of the small control size.
//
// The sections are as wide as the program editor's step rows need to show
// their texts whole: with the system's sans-serif font at the window's
// sizes (11 pixels for the rows, 13 for the step numbers), a row with a
// three-digit number, its "Bulb" box, "Shutter speed: " and an 80-point
// value cell, beside the list's scroll bar, needs a little over 300 points.
// They scroll as a whole when the window is lower than they are, so no
// section is squeezed or cut: the steps list keeps the height of three rows
// and every text its lines. The sidebar keeps room for its scroll bar beside
// the sections whether they scroll or not, so neither the sections nor the
// live-view pane move when the bar comes and goes.
//
// The footer (the total, the capture buttons and the capture's texts) lies
// outside the scrolling part, across the sidebar's whole width at its
// bottom: it stays in sight at every height the window allows, which is at
// least the footer's and a little of the sections'.
//
// Object names: "sidebarPanel" (the sidebar), "sidebarScrollArea" (its
// scrolling part), "sidebarContent" (the sections), "captureFooter".
#pragma once

#include <QWidget>

class QScrollArea;

namespace camera {
class Camera;
}

namespace app {

class CaptureFooter;

class SidebarPanel : public QWidget {
    Q_OBJECT
public:
    // The width of the sections, in points.
    static constexpr int contentWidth = 310;

    SidebarPanel(camera::Camera& camera, bool& isLVSettingsHidden, QWidget* parent = nullptr);

    // The sections' scrolling part.
    QScrollArea* scrollArea() const { return scrollArea_; }
    CaptureFooter* footer() const { return footer_; }

    // The whole content's height: the window opens showing all of it when
    // the screen has room.
    QSize sizeHint() const override;
    // The footer whole and a little of the sections above it.
    QSize minimumSizeHint() const override;
    // The footer's height follows the sidebar's own fixed width, not the
    // height the window offers.
    bool hasHeightForWidth() const override { return false; }

    // The room kept for the scroll bar beside the sections.
    int scrollBarWidth() const;

private:
    // The footer's height at the sidebar's width.
    int footerHeight() const;

    QScrollArea* scrollArea_;
    CaptureFooter* footer_;
};

} // namespace app
