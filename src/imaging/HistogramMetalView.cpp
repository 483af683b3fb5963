/*
 * Shows an image through a drawing layer and renders each frame on the global queue. Render jobs
 * hold the shared State weakly and the view through a guarded pointer, so a job that starts after
 * the view is gone returns at once. isBusy lets only one render run at a time, and isPending
 * records draws requested in the meantime. The mutex guards the image and the lazily made command
 * queue and draw context.
 */
#include "imaging/HistogramMetalView.h"

#include "platform/Dispatch.h"
#include "platform/DrawCommands.h"

#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

namespace imaging {

// What the view shares with its render jobs.
struct HistogramMetalView::State {
    std::shared_ptr<platform::DrawDevice> device;
    std::shared_ptr<platform::DrawLayer> layer;
    std::atomic<bool> isBusy{false};
    std::atomic<bool> isPending{false};

    // Mutable so that the const getters can lock it while filling the lazy members.
    mutable std::mutex mutex;
    QImage imageToDisplay;
    mutable bool commandQueueMade = false;
    mutable std::shared_ptr<platform::DrawCommandQueue> commandQueue;
    mutable std::shared_ptr<platform::DrawContext> context;

    std::shared_ptr<platform::DrawCommandQueue> queue() const {
        std::lock_guard lock(mutex);
        // The queue is requested only once. Without a device it stays null, and later calls do not
        // retry.
        if (!commandQueueMade) {
            commandQueueMade = true;
            if (device) {
                commandQueue = device->newCommandQueue();
            }
        }
        return commandQueue;
    }

    std::shared_ptr<platform::DrawContext> drawContext() const {
        std::lock_guard lock(mutex);
        if (!context) {
            // Without a device, the context is made on the system default device. It is then kept
            // for every later render.
            const auto onDevice = device ? device : platform::DrawDevice::systemDefault();
            context = std::make_shared<platform::DrawContext>(onDevice,
                                                              QStringLiteral("HistogramMetalView"));
        }
        return context;
    }

    QImage image() const {
        std::lock_guard lock(mutex);
        return imageToDisplay;
    }
};

namespace {

// A drawable side as a whole number of pixels; none when it is not finite or
// does not fit.
std::optional<int> wholeSide(double side) {
    // A negative, NaN, infinite or too-large side gives none. Any other side is truncated, so
    // 299.7 becomes 299.
    if (!std::isfinite(side) || side < 0 || side > double(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    return int(side);
}

} // namespace

HistogramMetalView::HistogramMetalView(std::shared_ptr<platform::DrawDevice> device,
                                       QWidget* parent)
    : QWidget(parent), layer_(platform::DrawLayer::create()), state_(std::make_shared<State>()) {
    state_->device = device;
    state_->layer = layer_;
    layer_->setDevice(std::move(device));
    layer_->setPixelFormat(platform::PixelFormat::BGRA8Unorm);
    layer_->setDelegate(this);
}

HistogramMetalView::~HistogramMetalView() {
    // Detaches the view from the layer, since a running job may keep the layer alive through State
    // after the view is destroyed.
    layer_->setDelegate(nullptr);
}

QImage HistogramMetalView::imageToDisplay() const {
    return state_->image();
}

void HistogramMetalView::setImageToDisplay(QImage image) {
    std::lock_guard lock(state_->mutex);
    state_->imageToDisplay = std::move(image);
}

std::shared_ptr<platform::DrawCommandQueue> HistogramMetalView::commandQueue() const {
    return state_->queue();
}

std::shared_ptr<platform::DrawContext> HistogramMetalView::context() const {
    return state_->drawContext();
}

bool HistogramMetalView::isBusy() const {
    return state_->isBusy.load();
}

bool HistogramMetalView::isPending() const {
    return state_->isPending.load();
}

platform::PixelFormat HistogramMetalView::colorPixelFormat() const {
    return layer_->pixelFormat();
}

void HistogramMetalView::setNeedsDisplay() {
    layer_->setNeedsDisplay();
}

void HistogramMetalView::draw() {
    if (state_->isBusy.load()) {
        // A draw that arrives during a render is not queued; it only records that one more render
        // is needed.
        state_->isPending.store(true);
        return;
    }
    state_->isBusy.store(true);
    std::weak_ptr<State> weakState = state_;
    QPointer<HistogramMetalView> view(this);
    platform::dispatch::async([weakState, view] { render(weakState, view); });
}

void HistogramMetalView::render(const std::weak_ptr<State>& weakState,
                                QPointer<HistogramMetalView> view) {
    // The view's state is already gone, so there is nothing to draw to.
    const std::shared_ptr<State> state = weakState.lock();
    if (!state) {
        return;
    }
    const QImage image = state->image();
    std::shared_ptr<platform::Drawable> drawable;
    std::shared_ptr<platform::DrawCommandQueue> queue;
    std::shared_ptr<platform::DrawCommandBuffer> buffer;
    // Each resource is fetched only if the previous one was obtained. A null image, a missing
    // drawable or a missing queue leaves buffer null, and nothing is rendered.
    if (!image.isNull()) {
        drawable = state->layer->nextDrawable();
    }
    if (drawable) {
        queue = state->queue();
    }
    if (queue) {
        buffer = queue->commandBuffer();
    }
    const QSizeF size = state->layer->drawableSize();
    const std::optional<int> width = wholeSide(size.width());
    const std::optional<int> height = wholeSide(size.height());
    if (buffer && width && height) {
        const double w = size.width();
        const double h = size.height();
        // Scaled to the drawable, then centred (the offsets are 0 once the
        // image fills it).
        const double sx = w / image.width();
        const double sy = h / image.height();
        const double dx = std::max(w - image.width() * sx, 0.0) / 2;
        const double dy = std::max(h - image.height() * sy, 0.0) / 2;
        // The destination gets the drawable's texture through a closure instead of receiving it
        // here.
        const platform::RenderDestination destination(*width, *height, state->layer->pixelFormat(),
                                                      nullptr,
                                                      [drawable] { return drawable->texture(); });
        state->drawContext()->startTaskToRender(
            [image, sx, sy, dx, dy](QPainter& painter) {
                painter.translate(dx, dy);
                painter.scale(sx, sy);
                painter.drawImage(QPointF(0, 0), image);
            },
            QRectF(0, 0, w, h), destination, QPointF(0, 0));
        buffer->presentDrawable(drawable);
        buffer->commit();
        platform::dispatch::postMain([view] {
            if (!view) {
                return;
            }
            // Runs on the main thread. If draws were requested during the render, isPending is
            // taken and cleared, and one more display is requested for all of them.
            view->state_->isBusy.store(false);
            if (view->state_->isPending.exchange(false)) {
                view->setNeedsDisplay();
            }
        });
    }
    state->isBusy.store(false);
}

void HistogramMetalView::displayLayer(platform::DrawLayer&) {
    draw();
}

void HistogramMetalView::layerDidPresent(platform::DrawLayer&) {
    // The layer has presented a frame, so repainting the widget lets paintEvent draw the new
    // contents.
    update();
}

void HistogramMetalView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The drawable size is in device pixels: a 300 x 100 widget at a ratio of 2 gets 600 x 200.
    layer_->setDrawableSize(QSizeF(size()) * devicePixelRatioF());
    setNeedsDisplay();
}

void HistogramMetalView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    layer_->drawContents(painter, rect());
}

} // namespace imaging
