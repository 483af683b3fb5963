// The focus panel of the bracketing section: number of images, focus
// offset, direction and the delay between shots.
#pragma once

#include <QWidget>

namespace camera {
class Camera;
}

namespace app {

class FocusBracketPanel : public QWidget {
    Q_OBJECT
public:
    // Width of the panel's pickers, in points; the number fields are as
    // wide as numberFieldWidth says.
    static constexpr int pickerWidth = 80;
    // The focus offsets the picker offers: 0 to this.
    static constexpr int largestOffset = 7;

    explicit FocusBracketPanel(camera::Camera& camera, QWidget* parent = nullptr);
};

} // namespace app
