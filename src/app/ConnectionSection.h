// The sidebar's connection section: the SDK version, the camera's name, the
// disconnect row and the model's status text.
#pragma once

#include <QWidget>

class QPushButton;

namespace camera {
class Camera;
}

namespace app {

class ConnectionSection : public QWidget {
    Q_OBJECT
public:
    // Height of the disconnect row, in points.
    static constexpr int disconnectRowHeight = 30;
    // Least height of the status text, in points.
    static constexpr int statusMinimumHeight = 50;

    explicit ConnectionSection(camera::Camera& camera, QWidget* parent = nullptr);

private:
    void refreshDisconnectButton();

    camera::Camera& camera_;
    QPushButton* disconnectButton_;
};

} // namespace app
