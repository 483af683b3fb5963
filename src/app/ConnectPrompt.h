// The connection prompt in the live-image area while no camera is
// connected: the status text, and "Connect" or "Scan for cameras" as the
// connection state offers.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace camera {
class Camera;
}

namespace app {

class ConnectPrompt : public QWidget {
    Q_OBJECT
public:
    // Least height of the status text, in points.
    static constexpr int statusMinimumHeight = 50;

    explicit ConnectPrompt(camera::Camera& camera, QWidget* parent = nullptr);

private:
    void refresh();

    camera::Camera& camera_;
    QLabel* status_;
    QPushButton* connect_;
    QPushButton* scan_;
};

} // namespace app
