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
    // Widths of the panel's controls, in points.
    static constexpr int fieldWidth = 74;
    static constexpr int pickerWidth = 80;
    // The focus offsets the picker offers: 0 to this.
    static constexpr int largestOffset = 7;

    explicit FocusBracketPanel(camera::Camera& camera, QWidget* parent = nullptr);
};

} // namespace app
