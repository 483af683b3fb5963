// The exposure read-out under the live image: shutter speed, aperture and
// ISO of the camera, in white.
#pragma once

#include <QWidget>

namespace camera {
class Camera;
}

namespace app {

class ExposureReadout : public QWidget {
    Q_OBJECT
public:
    // The labels' text size, in points.
    static constexpr int textSize = 18;

    explicit ExposureReadout(camera::Camera& camera, QWidget* parent = nullptr);
};

} // namespace app
