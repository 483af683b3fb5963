/*
 * Keeps the live-image widget and the status area in one centred rectangle of at most
 * maximumImageSize, and shows one or the other by connection state. The layer view is created
 * inside the live-image widget on connection, and deleted on disconnection or destruction with its
 * render queue drained. The capture overlay is a child of the live-image widget, shown while a
 * capture runs and re-centred when its countdown or progress changes.
 */
#include "app/LiveImageArea.h"

#include "app/Bindings.h"
#include "app/CameraStatusArea.h"
#include "app/CaptureOverlay.h"
#include "camera/Camera.h"
#include "imaging/LayerView.h"
#include "imaging/MetalLayerView.h"
#include "imaging/RenderTask.h"

namespace app {
namespace {

constexpr QSizeF defaultAspectRatio{512, 340};

QRect centred(const QRect& within, const QSize& size) {
    QRect rect(QPoint(0, 0), size);
    rect.moveCenter(within.center());
    return rect;
}

} // namespace

LiveImageArea::LiveImageArea(camera::Camera& camera, QWidget* parent)
    : QWidget(parent), camera_(camera), liveImage_(new QWidget(this)),
      overlay_(new CaptureOverlay(camera, liveImage_)),
      statusArea_(new CameraStatusArea(camera, this)) {
    setObjectName(QStringLiteral("liveImageArea"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    liveImage_->setObjectName(QStringLiteral("liveImage"));
    follow(
        this, [this] { followConnection(); }, camera.isConnected);
    follow(
        this, [this] { overlay_->setVisible(camera_.isBusyCapturing()); }, camera.isBusyCapturing);
    // The overlay grows with its texts and stays centred.
    follow(
        this, [this] { placeChildren(); }, camera.captureCountdown, camera.timerProgress,
        camera.captureProgress);
}

LiveImageArea::~LiveImageArea() {
    discardLiveImage();
}

QSizeF LiveImageArea::aspectRatio() const {
    const std::optional<QImage>& image = camera_.liveViewImage();
    if (image && !image->isNull()) {
        return QSizeF(image->size());
    }
    return defaultAspectRatio;
}

void LiveImageArea::followConnection() {
    const bool connected = camera_.isConnected();
    // A view is built only once per connection; repeated connected updates keep the existing one.
    // The overlay is raised because the new view is added after it and would otherwise cover it.
    if (connected && !layerView_) {
        layerView_ = new imaging::LayerView(*camera_.imageProviderPrimary, false, 0, liveImage_);
        layerView_->setObjectName(QStringLiteral("layerView"));
        layerView_->show();
        overlay_->raise();
    } else if (!connected) {
        discardLiveImage();
    }
    liveImage_->setVisible(connected);
    statusArea_->setVisible(!connected);
    placeChildren();
}

void LiveImageArea::discardLiveImage() {
    if (!layerView_) {
        return;
    }
    // The queue is taken before the view is deleted, because it cannot be reached through the view
    // afterwards; the shared pointer keeps it alive for the cancel and the wait.
    const std::shared_ptr<imaging::SerialOperationQueue> renders =
        layerView_->hostedView()->renderQueue();
    delete layerView_;
    layerView_ = nullptr;
    renders->cancelAllOperations();
    renders->waitUntilAllOperationsAreFinished();
}

void LiveImageArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

void LiveImageArea::placeChildren() {
    // The image size is clamped in each dimension separately: a 1200 by 500 area gives a 1024 by
    // 500 image, centred.
    const QSize image = size().boundedTo(maximumImageSize);
    const QRect imageRect = centred(rect(), image);
    liveImage_->setGeometry(imageRect);
    if (layerView_) {
        // The layer view fills the live-image widget, in that widget's own coordinates.
        layerView_->setGeometry(QRect(QPoint(0, 0), image));
    }
    overlay_->setGeometry(centred(QRect(QPoint(0, 0), image), overlay_->sizeHint()));
    statusArea_->setGeometry(imageRect);
}

} // namespace app
