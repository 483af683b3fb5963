// The sidebar's exposure control section: shutter speed, aperture and ISO
// pickers over the camera's own value lists, enabled only while a camera is
// connected and no capture runs.
#pragma once

#include <QWidget>

namespace camera {
class Camera;
}

namespace app {

class ExposureControlSection : public QWidget {
    Q_OBJECT
public:
    // Widest label of a picker, and widest picker with its label, in points.
    static constexpr int labelMaximumWidth = 80;
    static constexpr int pickerMaximumWidth = 200;

    explicit ExposureControlSection(camera::Camera& camera, QWidget* parent = nullptr);
};

} // namespace app
