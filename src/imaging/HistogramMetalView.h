// A view that draws an image scaled to fill it, rendering on the global queue
// into the drawing layer (platform/DrawLayer.h) and showing what was
// presented.
//
// draw() (the view's drawing callback, run when the layer needs display)
// starts one render job at a time: while one runs, further draws collapse
// into one pending draw, run once the job has presented. The render job
// holds the view's state weakly: a view destroyed meanwhile ends it.
//
// Threads: the view, draw() and presentation belong to the main thread;
// isBusy and isPending are atomic, the image and the lazily made command
// queue and context are guarded by a lock.
#pragma once

#include "platform/DrawContext.h"
#include "platform/DrawLayer.h"

#include <QImage>
#include <QWidget>

#include <memory>

namespace imaging {

class HistogramMetalView : public QWidget, public platform::DrawLayerDelegate {
    Q_OBJECT

public:
    // A view drawing on `device` (none: no command queue, so nothing is ever
    // drawn, and a context of its own).
    explicit HistogramMetalView(
        std::shared_ptr<platform::DrawDevice> device = platform::DrawDevice::systemDefault(),
        QWidget* parent = nullptr);
    ~HistogramMetalView() override;

    // The image to draw; a null image for none. Any thread.
    QImage imageToDisplay() const;
    void setImageToDisplay(QImage image);

    // The device's command queue and a context on it, made on first use
    // (none / a context of its own without a device). Any thread.
    std::shared_ptr<platform::DrawCommandQueue> commandQueue() const;
    std::shared_ptr<platform::DrawContext> context() const;

    bool isBusy() const;
    bool isPending() const;

    // The layer the view draws into and shows.
    const std::shared_ptr<platform::DrawLayer>& layer() const { return layer_; }
    platform::PixelFormat colorPixelFormat() const;
    // Asks for a draw on the main queue (merged with other requests).
    void setNeedsDisplay();

    // Starts a render job, or marks one draw as pending while a job runs.
    void draw();

    // DrawLayerDelegate.
    void displayLayer(platform::DrawLayer& layer) override;
    void layerDidPresent(platform::DrawLayer& layer) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct State;
    static void render(const std::weak_ptr<State>& weakState, QPointer<HistogramMetalView> view);

    std::shared_ptr<platform::DrawLayer> layer_;
    std::shared_ptr<State> state_;
};

} // namespace imaging
