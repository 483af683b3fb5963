// The camera status area of the live-image area while no camera is
// connected: the capture overlay while a capture runs, else the connection
// prompt; at most 1024 by 680 points.
#pragma once

#include <QWidget>

namespace camera {
class Camera;
}

namespace app {

class CaptureOverlay;
class ConnectPrompt;

class CameraStatusArea : public QWidget {
    Q_OBJECT
public:
    explicit CameraStatusArea(camera::Camera& camera, QWidget* parent = nullptr);

private:
    camera::Camera& camera_;
    ConnectPrompt* prompt_;
    CaptureOverlay* overlay_;
};

} // namespace app
