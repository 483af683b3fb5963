// The capture overlay: the shots left with the bulb seconds, and the
// progress text, white on a grey rounded panel drawn at 0.6 opacity.
#pragma once

#include <QWidget>

namespace camera {
class Camera;
}

namespace app {

class CaptureOverlay : public QWidget {
    Q_OBJECT
public:
    // The panel's size and corner radius, in points.
    static constexpr int panelWidth = 200;
    static constexpr int panelHeight = 100;
    static constexpr int cornerRadius = 20;
    static constexpr double panelOpacity = 0.6;

    explicit CaptureOverlay(camera::Camera& camera, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace app
