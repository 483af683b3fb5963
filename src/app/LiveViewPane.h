// The live-view pane: the live-image area, kept at its aspect ratio inside
// the space it is offered and at most 1024 by 680 points, and under it,
// while a camera is connected, the exposure read-out and the live-view
// controls; the whole block centred vertically.
#pragma once

#include <QWidget>

namespace camera {
class Camera;
}

namespace app {

class ExposureReadout;
class LiveImageArea;
class LiveViewControls;

class LiveViewPane : public QWidget {
    Q_OBJECT
public:
    explicit LiveViewPane(camera::Camera& camera, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChildren();
    int belowImageHeight() const;

    camera::Camera& camera_;
    LiveImageArea* area_;
    ExposureReadout* readout_;
    LiveViewControls* controls_;
};

} // namespace app
