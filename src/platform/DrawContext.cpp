/*
 * Implements render destinations and the drawing context. Each task is checked, then wrapped into
 * a closure that fetches its texture only when the command buffer runs. It is handed to start,
 * which encodes it either into the destination's own buffer or into a fresh buffer of the
 * context's queue that is committed at once. The area drawn is the overlap of the destination's
 * size and the texture's size.
 */
#include "platform/DrawContext.h"

#include <QPainter>

#include <algorithm>

namespace platform {

RenderDestination::RenderDestination(int width, int height, PixelFormat format,
                                     std::shared_ptr<DrawCommandBuffer> commandBuffer,
                                     TextureProvider textureProvider)
    : width_(width), height_(height), format_(format), commandBuffer_(std::move(commandBuffer)),
      textureProvider_(std::move(textureProvider)) {}

DrawContext::DrawContext(std::shared_ptr<DrawCommandQueue> queue, QString name)
    : queue_(std::move(queue)), name_(std::move(name)) {}

DrawContext::DrawContext(const std::shared_ptr<DrawDevice>& device, QString name)
    : DrawContext(device->newCommandQueue(), std::move(name)) {}

namespace {

// The destination's pixels in its texture; empty without a texture.
QRect destinationArea(const DrawTexture* texture, int width, int height) {
    if (!texture) {
        return {};
    }
    // A 200x100 destination on a 150x150 texture gives (0,0,150,100); a null texture gives an
    // empty rectangle, which stops both tasks.
    return QRect(0, 0, std::min(width, texture->width()), std::min(height, texture->height()));
}

} // namespace

bool DrawContext::start(const RenderDestination& destination, DrawCommandBuffer::Command command,
                        QString* error) const {
    const char* reason = nullptr;
    // The checks run in this order and the first failure gives the reason; error may be null, and
    // then only false reports the failure.
    if (destination.width() <= 0 || destination.height() <= 0) {
        reason = "The render destination has no pixels.";
    } else if (destination.pixelFormat() == PixelFormat::Invalid) {
        reason = "The render destination has no pixel format.";
    } else if (!destination.textureProvider()) {
        reason = "The render destination has no texture.";
    }
    if (reason) {
        if (error) {
            *error = QString::fromUtf8(reason);
        }
        return false;
    }
    // With the destination's buffer, the command waits until that buffer's owner commits it;
    // otherwise commit runs it on this thread before start returns.
    if (const auto& buffer = destination.commandBuffer()) {
        buffer->encode(std::move(command));
    } else {
        auto own = queue_->commandBuffer();
        own->encode(std::move(command));
        own->commit();
    }
    return true;
}

bool DrawContext::startTaskToRender(Painting image, const QRectF& fromRect,
                                    const RenderDestination& destination, QPointF atPoint,
                                    QString* error) const {
    if (!image) {
        if (error) {
            *error = QStringLiteral("There is no image to render.");
        }
        return false;
    }
    const int width = destination.width();
    const int height = destination.height();
    auto draw = [image = std::move(image), fromRect, atPoint, width, height,
                 provider = destination.textureProvider()] {
        // The provider is called when the buffer runs, not when the task is encoded, so it may
        // hand back a different texture than it would have at encoding time.
        const std::shared_ptr<DrawTexture> texture = provider();
        const QRect area = destinationArea(texture.get(), width, height);
        // A 50x50 fromRect placed at (80,0) in a 100x100 area gives a target of (80,0,20,50).
        const QRectF target = QRectF(atPoint, fromRect.size()) & QRectF(area);
        if (fromRect.isEmpty() || target.isEmpty()) {
            return;
        }
        // The texture is non-null here: a null texture yields an empty area and so an empty
        // target, which returned above.
        QPainter painter(&texture->image());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setClipRect(target);
        // The clip was set before this translation, so it stays in destination pixels. Moving
        // fromRect's corner (10,10) onto atPoint (80,0) translates by (70,-10).
        painter.translate(atPoint - fromRect.topLeft());
        image(painter);
    };
    return start(destination, std::move(draw), error);
}

bool DrawContext::startTaskToClear(const RenderDestination& destination, QString* error) const {
    const int width = destination.width();
    const int height = destination.height();
    auto clear = [width, height, provider = destination.textureProvider()] {
        const std::shared_ptr<DrawTexture> texture = provider();
        const QRect area = destinationArea(texture.get(), width, height);
        if (area.isEmpty()) {
            return;
        }
        // A destination covering the whole image takes the plain fill; a partial one uses a
        // Source-mode fillRect so the transparent pixels replace the old ones instead of blending.
        if (area == texture->image().rect()) {
            texture->image().fill(Qt::transparent);
            return;
        }
        QPainter painter(&texture->image());
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(area, Qt::transparent);
    };
    return start(destination, std::move(clear), error);
}

} // namespace platform
