// The content of the one main window: the sidebar and the live-view pane
// side by side with a divider between them, on the side the user chose,
// and the window's toolbar. It holds the window's state fields; everything
// else it shows comes from the camera model.
#pragma once

#include "app/Updater.h"

#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <memory>

class QHBoxLayout;

namespace camera {
class Camera;
}

namespace app {

class LiveViewPane;
class SidebarPanel;
class ToolbarContent;
class UpdaterViewModel;

class ContentView : public QWidget {
    Q_OBJECT
public:
    // The row's least width, in points.
    static constexpr int minimumRowWidth = 800;

    // Builds the window's content over the model; the update-check model is
    // made here with the given updater (the program's own by default).
    explicit ContentView(camera::Camera& camera,
                         UpdaterConfiguration updater = UpdaterConfiguration::application(),
                         QWidget* parent = nullptr);
    ~ContentView() override;

    // --- the window's fields, in order ------------------------------------------
    camera::Camera& camera;
    const std::unique_ptr<UpdaterViewModel> updaterViewModel;
    // Hides the two live-view interval rows.
    bool isLVSettingsHidden = true;
    // Kept for the drag handlers, which nothing attaches.
    QSizeF lastOffset{0, 0};
    bool isDragging = false;
    std::int64_t direction = 1;
    // The sidebar sits left of the live-view pane; stored under "isSidebarLeft".
    bool isSidebarLeft() const;
    void setSidebarLeft(bool left);
    static constexpr double opacity = 0.4;
    static constexpr double liveViewControlHeight = 50;

    // Inverts isSidebarLeft, stores it and swaps the sidebar and the pane.
    void toggleSidebarPosition();

    // The toolbar, for the window to show (hidden until a window takes it).
    ToolbarContent* toolbarContent() const { return toolbar_; }

private:
    void arrange();

    QHBoxLayout* row_;
    SidebarPanel* sidebar_;
    QWidget* divider_;
    QWidget* paneStack_;
    ToolbarContent* toolbar_;
};

} // namespace app
