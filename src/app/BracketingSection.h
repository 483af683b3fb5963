// The sidebar's bracketing section: the capture-type picker and the panel of
// the chosen type. (The capture footer stays at the sidebar's bottom, see
// SidebarPanel.) While a capture runs, the type and the focus and exposure
// panels are disabled: the settings that define the capture stay still.
#pragma once

#include <QWidget>

class QVBoxLayout;

namespace camera {
class Camera;
}

namespace app {

class SegmentedPicker;

class BracketingSection : public QWidget {
    Q_OBJECT
public:
    explicit BracketingSection(camera::Camera& camera, QWidget* parent = nullptr);

private:
    // Shows the panels of the chosen capture type.
    void refreshPanels();

    camera::Camera& camera_;
    SegmentedPicker* captureType_;
    QWidget* focusPanel_;
    QWidget* exposurePanel_;
    QWidget* programPanel_;
};

} // namespace app
