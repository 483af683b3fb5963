// Image drawing into the drawing layer (see DrawDevice.h): a render
// destination names a texture and the command buffer that draws into it,
// and a drawing context puts image drawing and clearing into that buffer.
//
// An image is given as a painting: a function that paints the whole image
// in the image's own coordinates with the painter it gets. The context
// restricts it to a region of the image and places that region in the
// destination. Destination coordinates are pixels of the texture, origin at
// the top left.
#pragma once

#include "platform/DrawCommands.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>

class QPainter;

namespace platform {

class RenderDestination {
public:
    // Gives the texture to draw into when the command buffer runs.
    using TextureProvider = std::function<std::shared_ptr<DrawTexture>()>;

    // Drawing is confined to (0, 0, width, height). With no command buffer
    // the context uses one of its own queue and commits it at once.
    RenderDestination(int width, int height, PixelFormat format,
                      std::shared_ptr<DrawCommandBuffer> commandBuffer,
                      TextureProvider textureProvider);

    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat pixelFormat() const { return format_; }
    const std::shared_ptr<DrawCommandBuffer>& commandBuffer() const { return commandBuffer_; }
    const TextureProvider& textureProvider() const { return textureProvider_; }

private:
    int width_;
    int height_;
    PixelFormat format_;
    std::shared_ptr<DrawCommandBuffer> commandBuffer_;
    TextureProvider textureProvider_;
};

// Draws images into render destinations. Drawing samples images smoothly
// (bilinear) and replaces the destination's pixels where the image lands.
// Thread-safe.
class DrawContext {
public:
    using Painting = std::function<void(QPainter&)>;

    // A context whose own work (destinations without a command buffer) goes
    // to the given queue.
    DrawContext(std::shared_ptr<DrawCommandQueue> queue, QString name);
    // The same on a new queue of the device.
    DrawContext(const std::shared_ptr<DrawDevice>& device, QString name);

    const QString& name() const { return name_; }
    const std::shared_ptr<DrawCommandQueue>& commandQueue() const { return queue_; }

    // Draws the region `fromRect` of the image so that the region's top-left
    // corner lands on `atPoint` of the destination. An empty region draws
    // nothing. False, with the reason in `error`, when the destination has
    // no pixels, no pixel format or no texture provider, or the painting is
    // missing; nothing is drawn then.
    bool startTaskToRender(Painting image, const QRectF& fromRect,
                           const RenderDestination& destination, QPointF atPoint,
                           QString* error = nullptr) const;
    // Fills the destination with clear (transparent) pixels. False as above.
    bool startTaskToClear(const RenderDestination& destination, QString* error = nullptr) const;

private:
    bool start(const RenderDestination& destination, DrawCommandBuffer::Command command,
               QString* error) const;

    std::shared_ptr<DrawCommandQueue> queue_;
    QString name_;
};

} // namespace platform
