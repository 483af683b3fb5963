// The window's toolbar: the update-check button and the button that moves
// the sidebar to the other side.
#pragma once

#include <QToolBar>

class QToolButton;

namespace app {

class ContentView;

class ToolbarContent : public QToolBar {
    Q_OBJECT
public:
    // Space after the update-check button, in points.
    static constexpr int updateButtonTrailingMargin = 12;

    explicit ToolbarContent(ContentView& contentView, QWidget* parent = nullptr);

    // Shows the sidebar-side button for the window's current side.
    void refresh();

private:
    ContentView& contentView_;
    QToolButton* sidebarButton_;
};

} // namespace app
