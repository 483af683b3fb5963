// The scroll, focus and zoom controls under the live image. They talk
// straight to the bridge: the zoom buttons also record the level in the
// model; the bridge carries out each command on its own queue.
#pragma once

#include <QList>
#include <QWidget>

#include <cstdint>

class QAbstractButton;

namespace camera {
class Camera;
}

namespace app {

class LiveViewControls : public QWidget {
    Q_OBJECT
public:
    // Height of each group's button row, in points.
    static constexpr int liveViewControlHeight = 50;
    // Opacity of every button's label.
    static constexpr double opacity = 0.4;

    explicit LiveViewControls(camera::Camera& camera, QWidget* parent = nullptr);

    // Records the magnifier level (0 to 3) and sends it with no offset.
    void setZoomLevel(std::int32_t level);
    // Moves the magnified area, keeping the magnifier level.
    void scrollMagnifiedBy(std::int32_t dx, std::int32_t dy);
    // Moves the focus by a signed number of steps.
    void rackFocusBy(std::int32_t steps);

private:
    QWidget* scrollControls();
    QWidget* focusControls();
    QWidget* zoomControls();
    void refresh();

    camera::Camera& camera_;
    QWidget* scroll_ = nullptr;
    QList<QAbstractButton*> zoomButtons_;
};

} // namespace app
