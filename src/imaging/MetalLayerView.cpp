#include "imaging/MetalLayerView.h"

#include "imaging/ImageProvider.h"
#include "imaging/ImgProvider.h"
#include "imaging/LayerRenderer.h"
#include "imaging/RenderTask.h"
#include "platform/Dispatch.h"

#include <QEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWindow>

#include <atomic>
#include <cmath>
#include <mutex>

namespace imaging {

// The request state of one view, shared with its render tasks' completions
// and its main-queue posts, which may outlive the view.
struct MetalLayerView::RenderState : std::enable_shared_from_this<RenderState> {
    explicit RenderState(ImgProvider& model) : model(model) {}

    ImgProvider& model;
    mutable std::mutex mutex;
    bool isBusy = false;
    bool isPendingRequest = false;
    // The view while it exists. Set and cleared on the main thread; read
    // there to reach the view, and elsewhere only to learn whether it is gone.
    std::atomic<MetalLayerView*> view{nullptr};

    // The render task's completion, on the render queue's thread, after
    // every task (also one that stopped early or never started).
    void renderFinished(const std::shared_ptr<platform::DrawLayer>& layer) {
        {
            std::lock_guard lock(mutex);
            isBusy = false;
            if (!view.load()) {
                return; // the view is gone: nothing more to render
            }
            if (!isPendingRequest && model.renderCount.load() != 1) {
                return;
            }
            isPendingRequest = false;
        }
        platform::dispatch::postMain([self = shared_from_this(), layer] {
            if (MetalLayerView* v = self->view.load()) {
                v->requestRender(layer);
            }
        });
    }
};

MetalLayerView::MetalLayerView(ImgProvider& imageProvider, bool showEdits, qint64 index,
                               QWidget* parent)
    : CropView(imageProvider, QRect(), parent),
      renderer_(std::make_shared<LayerRenderer>(
          platform::PixelFormat::BGRA8Unorm, platform::DrawDevice::systemDefault(), imageProvider)),
      state_(std::make_shared<RenderState>(imageProvider)),
      renderQueue_(std::make_shared<SerialOperationQueue>()) {
    this->showEdits = showEdits;
    this->index = index;
    setWantsLayer(true);
    // Layer-backed: the picture is redrawn when the view's size changes and
    // stretched over the whole view, each axis on its own (paintEvent). The
    // view is opaque: it paints every pixel of itself, so nothing is painted
    // beneath it first, and its picture is copied, not blended. The render
    // queue runs one task at a time.
    setAttribute(Qt::WA_OpaquePaintEvent);
    makeBackingLayer();
    state_->view.store(this);

    if (auto* provider = dynamic_cast<ImageProvider*>(&imageProvider)) {
        // Runs on the thread that stamps the frame, possibly while the view
        // is being destroyed on the main thread: it touches only the layer,
        // whose display request goes to the main queue.
        token_ = connect(
            provider, &ImageProvider::ciImageChangedChanged, this,
            [layer = std::weak_ptr<platform::DrawLayer>(metalLayer_)] {
                if (const auto l = layer.lock()) {
                    l->setNeedsDisplay();
                }
            },
            Qt::DirectConnection);
    }
}

MetalLayerView::~MetalLayerView() {
    disconnect(token_);
    state_->view.store(nullptr);
    metalLayer_->setDelegate(nullptr);
    renderQueue_->cancelAllOperations();
}

void MetalLayerView::makeBackingLayer() {
    metalLayer_ = platform::DrawLayer::create();
    metalLayer_->setPixelFormat(platform::PixelFormat::BGRA8Unorm);
    metalLayer_->setDevice(renderer_->device);
    metalLayer_->setDelegate(this);
    metalLayer_->setAllowsNextDrawableTimeout(true);
    metalLayer_->setDrawsAsynchronously(false);
    metalLayer_->setNeedsDisplayOnBoundsChange(true);
    metalLayer_->setPresentsWithTransaction(true);
    metalLayer_->setFramebufferOnly(false);
    metalLayer_->setWantsExtendedDynamicRangeContent(true);
    metalLayer_->setOpaque(true);
}

QSizeF MetalLayerView::drawableSizeFor(QSizeF backingSize, QSizeF nativeSize) {
    if (nativeSize.width() < backingSize.width()) {
        return nativeSize.width() > 0 ? nativeSize : backingSize;
    }
    if (nativeSize.height() < backingSize.height()) {
        return nativeSize.height() > 0 ? nativeSize : backingSize;
    }
    return backingSize;
}

bool MetalLayerView::isBusy() const {
    std::lock_guard lock(state_->mutex);
    return state_->isBusy;
}

bool MetalLayerView::isPendingRequest() const {
    std::lock_guard lock(state_->mutex);
    return state_->isPendingRequest;
}

void MetalLayerView::setFrameSize(QSizeF size) {
    renderer_->viewportSize.store(ViewportSize{std::uint32_t(std::trunc(size.width())),
                                               std::uint32_t(std::trunc(size.height()))});
    const QSizeF backing = size * devicePixelRatioF();
    drawableSize_ = drawableSizeFor(backing, imageProvider.imageNativeSize);
    metalLayer_->setDrawableSize(drawableSize_);
    renderer_->setDrawableSize(drawableSize_);
    viewDidChangeBackingProperties();
}

void MetalLayerView::viewDidChangeBackingProperties() {
    if (const QWindow* window = this->window()->windowHandle()) {
        metalLayer_->setContentsScale(window->devicePixelRatio());
    }
}

void MetalLayerView::updateTrackingAreas() {
    const double backingScale = devicePixelRatioF();
    const QRectF visible = QRectF(visibleRegion().boundingRect());
    const QSizeF frame = QSizeF(size()) * backingScale;
    if (frame.isEmpty()) {
        viewPort_ = QRectF();
        return;
    }
    const double sx = drawableSize_.width() / frame.width();
    const double sy = drawableSize_.height() / frame.height();
    viewPort_ = QRectF(visible.x() * backingScale * sx, visible.y() * backingScale * sy,
                       visible.width() * backingScale * sx, visible.height() * backingScale * sy);
}

void MetalLayerView::updateCropLayer() {
    if (imageProvider.hasCrop() && !imageProvider.isFitToCrop()) {
        if (cropLayer) {
            refreshCropLayer();
        } else {
            createCropLayer();
        }
        return;
    }
    removeCropLayer();
}

void MetalLayerView::requestRender(const std::shared_ptr<platform::DrawLayer>& layer) {
    updateCropLayer();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->isBusy) {
            state_->isPendingRequest = true;
            return;
        }
        if (imageProvider.isZooming()) {
            return; // dropped, not remembered
        }
        state_->isBusy = true;
    }
    std::optional<QRectF> clip;
    if (imageProvider.isAdjusting()) {
        clip = viewPort_;
    }
    auto task = std::make_shared<RenderTask>(metalLayer_, clip, showEdits, renderer_);
    task->setCompletionBlock([state = state_, layer] { state->renderFinished(layer); });
    renderQueue_->cancelAllOperations();
    renderQueue_->addOperation(std::move(task));
}

void MetalLayerView::displayLayer(platform::DrawLayer& layer) {
    requestRender(layer.shared_from_this());
}

void MetalLayerView::layerDidPresent(platform::DrawLayer&) {
    update();
}

void MetalLayerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (metalLayer_->hasContents()) {
        metalLayer_->drawContents(painter, QRectF(rect()));
    } else {
        painter.fillRect(rect(), Qt::black); // what the opaque layer shows without a picture
    }
    paintCropLayer(painter);
}

void MetalLayerView::resizeEvent(QResizeEvent* event) {
    CropView::resizeEvent(event);
    const QSizeF size(event->size());
    metalLayer_->setBounds(QRectF(QPointF(0, 0), size)); // asks for display
    setFrameSize(size);
    updateTrackingAreas();
}

void MetalLayerView::moveEvent(QMoveEvent* event) {
    CropView::moveEvent(event);
    updateTrackingAreas();
}

void MetalLayerView::showEvent(QShowEvent* event) {
    CropView::showEvent(event);
    viewDidChangeBackingProperties();
    updateTrackingAreas();
}

bool MetalLayerView::event(QEvent* event) {
    if (event->type() == QEvent::ScreenChangeInternal) {
        viewDidChangeBackingProperties();
    }
    return CropView::event(event);
}

} // namespace imaging
