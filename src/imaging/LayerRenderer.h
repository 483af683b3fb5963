// Draws the image model's current frame into one drawable of the live view:
// fits the frame into the drawable, centres it, clears what the frame does
// not cover to dark grey in a pass of its own and draws the fitted frame, all
// in one command buffer of the renderer's own queue, which it hands back
// uncommitted. Each pixel of the drawable is written once (the few pixels the
// frame's edges only partly cover, twice).
//
// Threads. prepareImage and renderDrawable run on the live view's render
// queue, one at a time; scale, centeredImage, cropRect and passDescriptor
// belong to that thread. The view writes drawableSize and viewportSize on the
// main thread; a render reads the drawable size once, as one copy. When the
// model fits its crop, the renderer reads the crop corners of the model's
// standard adjustments, which guard them for that.
#pragma once

#include "platform/DrawCommands.h"
#include "platform/DrawContext.h"
#include "platform/DrawDevice.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {
class Drawable;
}

namespace imaging {

class ImgProvider;

// A frame placed in drawable pixels: the frame and the transform that scales
// and moves it there. Placing copies no pixels; they are sampled once, when
// the placed image is drawn.
struct PlacedImage {
    QImage image;
    QTransform transform;

    // The area the image covers, in drawable pixels.
    QRectF extent() const { return transform.mapRect(QRectF(image.rect())); }
    // Paints the image in drawable pixels.
    platform::DrawContext::Painting painting() const;
};

// The view's size in whole points.
struct ViewportSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class LayerRenderer {
public:
    // The grey around the picture and of a drawable before the first frame.
    static constexpr platform::ClearColor backgroundClearColor{0.16, 0.16, 0.16, 1.0};

    // The live view passes BGRA8Unorm, the system's default device and its
    // model. When the render pipeline cannot be built, "Failed to create
    // pipeline" goes to standard output; drawing does not need it.
    LayerRenderer(platform::PixelFormat pixelFormat, std::shared_ptr<platform::DrawDevice> device,
                  ImgProvider& imageProvider);
    LayerRenderer(const LayerRenderer&) = delete;
    LayerRenderer& operator=(const LayerRenderer&) = delete;

    // Recomputes scale, centeredImage and cropRect from the model's current
    // frame and the drawable size; with no frame they keep their values.
    void prepareImage();
    // Prepares the image and encodes one frame into the drawable: the grey
    // clear pass of everything the frame's region does not cover, then the
    // region of the placed frame (cropRect, within the clip when one is
    // given) at its own place; before the first frame, the grey pass of the
    // whole drawable and a clear to transparent. Returns the command buffer,
    // not committed, or none when there is none to encode into.
    std::shared_ptr<platform::DrawCommandBuffer> renderDrawable(const platform::Drawable& drawable,
                                                                const std::optional<QRectF>& clip);

    // The size of the drawables in pixels (any thread, never torn).
    QSizeF drawableSize() const;
    void setDrawableSize(QSizeF size);

    // --- fields, in declaration order ----------------------------------------
    const std::shared_ptr<platform::DrawDevice> device;
    const std::shared_ptr<platform::DrawCommandQueue> commandQueue;
    // None when it could not be built; drawing does not use it.
    std::shared_ptr<const platform::RenderPipelineState> pipelineState;
    // The view's size in points, written on each resize; nothing reads it.
    std::atomic<ViewportSize> viewportSize{};
    // (drawableSize: the accessors above)
    const platform::PixelFormat pixelFormat;
    ImgProvider& imageProvider;
    // Draws into the drawables; named "RAW".
    std::optional<platform::DrawContext> context;
    // The fit scale of the last prepared frame.
    double scale = 1.0;
    // Reused by every render.
    platform::RenderPassDescriptor passDescriptor;
    // The last prepared frame, scaled and centred.
    std::optional<PlacedImage> centeredImage;
    // The region to draw, in drawable pixels.
    std::optional<QRectF> cropRect;

private:
    void prepareImage(QSizeF drawableSize);
    // The crop rectangle to fit when the model fits the crop instead of the
    // whole frame, with the centring offsets of the preparation: the stored
    // crop corners (or, without both, the whole native image) scaled by the
    // native image's fit into the drawable and moved by the offsets. The
    // corners are y-up image pixels, so this is a y-up rectangle of the
    // drawable; it is turned over into the drawable's y-down pixels at the
    // end. None when it is not finite (an image with no pixels).
    std::optional<QRectF> fitToCropRect(QSizeF drawableSize, double dx, double dy) const;
    // A crop that could not be fitted was logged.
    bool reportedUnfittableCrop_ = false;

    mutable std::mutex drawableSizeMutex_;
    QSizeF drawableSize_{0, 0};
};

} // namespace imaging
