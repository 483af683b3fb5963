// The live-image area on a black background: while a camera is connected
// the live image (the live image view with the capture overlay over it
// while a capture runs), otherwise the camera status area. The live image
// view is built anew at every connection and discarded at disconnection,
// together with the render it may have running.
#pragma once

#include <QSize>
#include <QSizeF>
#include <QWidget>

namespace camera {
class Camera;
}

namespace imaging {
class LayerView;
}

namespace app {

class CameraStatusArea;
class CaptureOverlay;

class LiveImageArea : public QWidget {
    Q_OBJECT
public:
    // The live image is at most this large, in points.
    static constexpr QSize maximumImageSize{1024, 680};

    explicit LiveImageArea(camera::Camera& camera, QWidget* parent = nullptr);
    // Discards the live image view and waits for its render.
    ~LiveImageArea() override;

    // The ratio the area keeps: the model's live-view image's, else 512:340.
    QSizeF aspectRatio() const;
    // The live image view, while a camera is connected.
    imaging::LayerView* liveImage() const { return layerView_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void followConnection();
    // Discards the live image view; a render it started is cancelled and
    // waited for, so that no render outlives the view's window.
    void discardLiveImage();
    void placeChildren();

    camera::Camera& camera_;
    QWidget* liveImage_;
    imaging::LayerView* layerView_ = nullptr;
    CaptureOverlay* overlay_;
    CameraStatusArea* statusArea_;
};

} // namespace app
