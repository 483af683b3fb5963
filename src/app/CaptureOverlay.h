// The capture overlay: the shots left with the bulb seconds, and the
// progress text, white on a grey rounded panel drawn at 0.6 opacity.
//
// The panel is 200 by 100 points, and wider and higher when its texts need
// more: a long countdown shows whole on one line, the progress text wraps
// within the panel's width and shows all its lines. The panel's owner
// places it by its sizeHint, which follows the texts.
#pragma once

#include <QWidget>

class QLabel;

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

    // Room between the texts and the panel's edges when they make it grow.
    static constexpr int textMargin = 12;

    explicit CaptureOverlay(camera::Camera& camera, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* countdown_;
    QLabel* timer_;
    QLabel* progress_;
};

} // namespace app
