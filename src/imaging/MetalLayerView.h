// The live image view: shows the image model's current frame through a
// drawing layer, with a renderer and a serial render queue of its own.
//
// The road of a frame: the camera model stores the frame (setCiImage) and
// stamps it (setCiImageChanged) on the live-view thread; the view's handler,
// connected directly on that thread, asks the main queue to display the
// layer; the layer's display callback (displayLayer, main thread) requests a
// render; the render task runs on the render queue's thread and hands the
// drawable to the main queue, where the layer presents it and the widget
// repaints. A paint event only shows what was presented, with the crop
// layer (CropView) over it; it never asks for a render.
//
// Request merging: at most one render is queued or running. A request while
// one is busy only sets isPendingRequest; the finishing render then asks for
// exactly one more, which draws whatever frame is current by then. Requests
// while the model is zooming and the view is idle are dropped. isBusy and
// isPendingRequest are tested and changed under one lock on both sides (the
// request on the main thread, renderFinished on the render queue's thread).
//
// Lifetime. The view may be destroyed while a frame's display request, a
// render task and main-queue posts are still in flight: they hold the layer,
// the renderer and the request state, not the view, and reach the view only
// on the main thread through a pointer the destructor clears. The image model
// must outlive the render that is running when the view goes (the camera
// model keeps its image model for the life of the process).
#pragma once

#include "imaging/CropView.h"
#include "platform/DrawLayer.h"

#include <QMetaObject>
#include <QRectF>
#include <QSizeF>

#include <memory>

namespace imaging {

class LayerRenderer;
class SerialOperationQueue;

class MetalLayerView : public CropView, private platform::DrawLayerDelegate {
    Q_OBJECT
public:
    // A view over the model, not yet sized. When the model is an
    // ImageProvider, its new-frame stamp is observed for the view's life.
    MetalLayerView(ImgProvider& imageProvider, bool showEdits, qint64 index,
                   QWidget* parent = nullptr);
    ~MetalLayerView() override;

    // The drawable size for a view of `backingSize` pixels and an image of
    // `nativeSize` pixels: the image's size when it is narrower than the
    // view or, failing that, lower (and not empty), else the backing size.
    static QSizeF drawableSizeFor(QSizeF backingSize, QSizeF nativeSize);

    const std::shared_ptr<LayerRenderer>& renderer() const { return renderer_; }
    const std::shared_ptr<platform::DrawLayer>& metalLayer() const { return metalLayer_; }
    // A render task is queued or running.
    bool isBusy() const;
    // A render was requested while one was busy.
    bool isPendingRequest() const;
    // The visible part of the view in drawable pixels.
    QRectF viewPort() const { return viewPort_; }
    QSizeF drawableSize() const { return drawableSize_; }
    const std::shared_ptr<SerialOperationQueue>& renderQueue() const { return renderQueue_; }

    // The view's new size in points (Qt calls it from resizeEvent, after the
    // widget has taken the size): records it for the renderer, sizes the
    // drawables from the backing size and the image's native size, then
    // updates the backing properties.
    void setFrameSize(QSizeF size);
    // In a window, the layer's contents scale follows the window's device
    // pixel ratio; outside one nothing changes.
    void viewDidChangeBackingProperties();
    // Recomputes viewPort from the visible part of the view.
    void updateTrackingAreas();

    // The crop layer's update at the start of every render request: while
    // the model has a crop and does not fit it, the crop layer follows the
    // stored corners (created when absent); otherwise it is removed. It
    // draws nothing itself; the view paints the crop layer over the frame.
    virtual void updateCropLayer();
    // Starts a render, or remembers the request while one is busy (main
    // thread). The layer is only passed along to the next request.
    virtual void requestRender(const std::shared_ptr<platform::DrawLayer>& layer);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct RenderState;

    void makeBackingLayer();
    // DrawLayerDelegate (main thread).
    void displayLayer(platform::DrawLayer& layer) override;
    void layerDidPresent(platform::DrawLayer& layer) override;

    // --- fields, in declaration order -------------------------------------------
    std::shared_ptr<LayerRenderer> renderer_;
    std::shared_ptr<platform::DrawLayer> metalLayer_;
    // isBusy and isPendingRequest live here, shared with the render tasks'
    // completions and the main-queue posts.
    std::shared_ptr<RenderState> state_;
    QRectF viewPort_;
    QSizeF drawableSize_{0, 0};
    std::shared_ptr<platform::Drawable> currentDrawable_; // nothing sets it
    const std::shared_ptr<SerialOperationQueue> renderQueue_;
    QMetaObject::Connection token_;
};

} // namespace imaging
