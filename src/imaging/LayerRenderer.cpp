#include "imaging/LayerRenderer.h"

#include "imaging/ImgProvider.h"
#include "platform/DrawLayer.h"
#include "platform/Log.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace imaging {

platform::DrawContext::Painting PlacedImage::painting() const {
    return [image = image, transform = transform](QPainter& painter) {
        painter.setTransform(transform, true);
        painter.drawImage(QPointF(0, 0), image);
    };
}

namespace {

// The pixels wholly inside the rectangle: the picture drawn there writes
// each of them.
QRect coveredPixels(const QRectF& rect) {
    if (!(rect.width() > 0 && rect.height() > 0)) {
        return {};
    }
    const double left = std::ceil(rect.left());
    const double top = std::ceil(rect.top());
    const double right = std::floor(rect.right());
    const double bottom = std::floor(rect.bottom());
    if (!(right > left && bottom > top) || !std::isfinite(left) || !std::isfinite(top) ||
        !std::isfinite(right) || !std::isfinite(bottom)) {
        return {};
    }
    // Beyond any texture; keeps the conversion to whole pixels in range.
    const auto pixel = [](double v) { return int(std::clamp(v, -1e6, 1e6)); };
    return QRect(QPoint(pixel(left), pixel(top)), QPoint(pixel(right) - 1, pixel(bottom) - 1));
}

} // namespace

LayerRenderer::LayerRenderer(platform::PixelFormat pixelFormat,
                             std::shared_ptr<platform::DrawDevice> device,
                             ImgProvider& imageProvider)
    : device(std::move(device)), commandQueue(this->device->newCommandQueue()),
      pixelFormat(pixelFormat), imageProvider(imageProvider) {
    context.emplace(commandQueue, QStringLiteral("RAW"));

    platform::RenderPipelineDescriptor descriptor;
    descriptor.colorAttachments[0].pixelFormat = pixelFormat;
    if (const auto library = this->device->newDefaultLibrary()) {
        descriptor.vertexFunction = library->newFunction(QStringLiteral("vertex_main"));
    }
    pipelineState = this->device->newRenderPipelineState(descriptor);
    if (!pipelineState) {
        std::cout << "Failed to create pipeline" << std::endl;
    }
}

QSizeF LayerRenderer::drawableSize() const {
    std::lock_guard lock(drawableSizeMutex_);
    return drawableSize_;
}

void LayerRenderer::setDrawableSize(QSizeF size) {
    std::lock_guard lock(drawableSizeMutex_);
    drawableSize_ = size;
}

void LayerRenderer::prepareImage() {
    prepareImage(drawableSize());
}

void LayerRenderer::prepareImage(QSizeF drawableSize) {
    QImage image = imageProvider.ciImage();
    if (image.isNull()) {
        return;
    }
    const double W = drawableSize.width();
    const double H = drawableSize.height();
    scale = std::min(W / image.width(), H / image.height());
    const double scaledWidth = image.width() * scale;
    const double scaledHeight = image.height() * scale;
    const double dx = W - scaledWidth > 0 ? (W - scaledWidth) * 0.5 : 0.0;
    const double dy = H - scaledHeight > 0 ? (H - scaledHeight) * 0.5 : 0.0;
    centeredImage = PlacedImage{std::move(image), QTransform(scale, 0, 0, scale, dx, dy)};
    std::optional<QRectF> fitted;
    if (imageProvider.isFitToCropForRender()) {
        fitted = fitToCropRect(drawableSize, dx, dy);
        if (!fitted && !reportedUnfittableCrop_) {
            // An image with no pixels, or crop corners that are not numbers:
            // the whole frame is drawn instead. Said once per renderer.
            reportedUnfittableCrop_ = true;
            platform::logging::defaultLog().error(
                QStringLiteral("cannot fit the crop of a %1 by %2 pixel image: drawing the "
                               "whole frame")
                    .arg(imageProvider.imageNativeSize.width())
                    .arg(imageProvider.imageNativeSize.height()));
        }
    }
    cropRect = fitted.value_or(centeredImage->extent());
}

std::optional<QRectF> LayerRenderer::fitToCropRect(QSizeF drawableSize, double dx,
                                                   double dy) const {
    const QSizeF native = imageProvider.imageNativeSize;
    const double t =
        std::min(drawableSize.width() / native.width(), drawableSize.height() / native.height());
    // The crop in image pixels, y-up: from the stored corners (the start is
    // the top-left corner, the end the bottom-right one), else the whole
    // image.
    QRectF crop(QPointF(0, 0), native);
    const CropPoints points = imageProvider.stdAdjustmentsController->cropPoints();
    if (points.startPoint && points.endPoint) {
        crop = QRectF(points.startPoint->x(), points.endPoint->y(),
                      std::fabs(points.endPoint->x() - points.startPoint->x()),
                      std::fabs(points.endPoint->y() - points.startPoint->y()));
    }
    // Scaled and moved into the drawable, still y-up; then turned over into
    // the drawable's own y-down pixels.
    const QRectF yUp(crop.x() * t + dx, crop.y() * t + dy, crop.width() * t, crop.height() * t);
    const QRectF rect(yUp.x(), drawableSize.height() - yUp.bottom(), yUp.width(), yUp.height());
    if (!std::isfinite(rect.x()) || !std::isfinite(rect.y()) || !std::isfinite(rect.width()) ||
        !std::isfinite(rect.height())) {
        return std::nullopt;
    }
    return rect;
}

std::shared_ptr<platform::DrawCommandBuffer>
LayerRenderer::renderDrawable(const platform::Drawable& drawable,
                              const std::optional<QRectF>& clip) {
    const QSizeF size = drawableSize(); // one copy for the whole render
    prepareImage(size);

    std::shared_ptr<platform::DrawCommandBuffer> buffer = commandQueue->commandBuffer();
    if (!buffer) {
        return nullptr;
    }
    // The region of the picture to draw: cropRect, within the clip.
    std::optional<QRectF> region;
    if (centeredImage) {
        region = cropRect.value_or(centeredImage->extent());
        if (clip) {
            region = region->intersected(*clip);
        }
    }

    const std::shared_ptr<platform::DrawTexture>& texture = drawable.texture();
    platform::RenderPassColorAttachment& target = passDescriptor.colorAttachments[0];
    target.texture = texture;
    target.loadAction = platform::LoadAction::Clear;
    target.storeAction = platform::StoreAction::Store;
    target.clearColor = backgroundClearColor;
    // Only what the picture does not cover turns grey: every pixel is
    // written once.
    target.clearArea = QRegion(texture->image().rect()) -
                       (region ? coveredPixels(*region & centeredImage->extent()) : QRect());
    const auto encoder = buffer->renderCommandEncoder(passDescriptor);
    target.texture.reset(); // the encoder has its copy; the back buffer is not held here
    if (!encoder) {
        return nullptr;
    }
    encoder->endEncoding(); // this pass only clears to grey

    const platform::RenderDestination destination(int(std::trunc(size.width())),
                                                  int(std::trunc(size.height())), pixelFormat,
                                                  buffer, [texture] { return texture; });
    if (region) {
        // A failure leaves the grey pass alone; it is not reported.
        context->startTaskToRender(centeredImage->painting(), *region, destination,
                                   region->topLeft());
    } else {
        context->startTaskToClear(destination);
    }
    return buffer;
}

} // namespace imaging
