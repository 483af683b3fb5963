// What the image views and the renderer hold of the image model: the current
// frame, its native size and the display flags they read or flip.
//
// Threads. The current frame (ciImage) is replaced on the live-view thread
// and read on the render thread: setCiImage stores the new image under a
// small lock and ciImage() hands out a copy, which shares the pixels of the
// stored image (QImage is implicitly shared), so a reader always works on one
// whole frame however often the frame is replaced meanwhile. The published
// flags belong to the main thread; the render thread reads the fit-to-crop
// flag through isFitToCropForRender(). renderCount is atomic (read by the
// render completion on a background thread); imageNativeSize never changes.
#pragma once

#include "imaging/AdjustmentsController.h"
#include "imaging/AspectRatio.h"
#include "platform/Published.h"

#include <QImage>
#include <QSizeF>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace imaging {

class ImgProvider {
public:
    ImgProvider();
    // A model of an image with the given native size in pixels (the image
    // model's own is 6000 by 4000).
    explicit ImgProvider(QSizeF imageNativeSize);
    virtual ~ImgProvider() = default;
    ImgProvider(const ImgProvider&) = delete;
    ImgProvider& operator=(const ImgProvider&) = delete;

    // The current frame; a null image while there is none. Any thread.
    QImage ciImage() const;
    // Replaces the current frame in one step; the previous one is released
    // when its last reader lets it go. Any thread.
    void setCiImage(QImage image);

    // An adjustment is being changed; the live view then clips its render to
    // the visible area.
    platform::Published<bool> isAdjusting{false};
    // While true the live view does not render.
    platform::Published<bool> isZooming{false};
    // Flipped by the crop view.
    platform::Published<bool> isCropping{false};
    // The renderer fits the crop rectangle instead of the whole image.
    platform::Published<bool> isFitToCrop{false};
    // The live view shows the crop layer only while it is true.
    platform::Published<bool> hasCrop{false};
    // The chosen crop aspect ratio; the crop view keeps a resized rectangle
    // to it. The image model restores it at construction and stores every
    // write under "customAspectRatio".
    platform::Published<std::optional<AspectRatio>> cropAspectRatio;

    // The last value written to isFitToCrop, for the render thread.
    bool isFitToCropForRender() const { return fitToCropForRender_.load(); }

    // The live view renders once more after each render while it equals 1.
    std::atomic<std::int64_t> renderCount{0};
    // The image's native size in pixels.
    const QSizeF imageNativeSize;

    // The standard adjustments of the image; crop editing and the renderer's
    // fit-to-crop rule reach its crop points (startPoint, endPoint) here.
    // Never replaced; its delegate is the model.
    const std::shared_ptr<AdjustmentsController> stdAdjustmentsController =
        std::make_shared<AdjustmentsController>();

private:
    mutable std::mutex ciImageMutex_;
    QImage ciImage_;
    std::atomic<bool> fitToCropForRender_{false};
};

} // namespace imaging
