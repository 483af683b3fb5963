// The drawing layer's layer and drawables (see DrawDevice.h).
//
// A DrawLayer is the backing store of one widget: it hands out drawables
// (back buffers of its drawable size, at most maximumDrawableCount at a
// time, recycled) and shows the last presented one. The widget that owns the
// layer is its delegate: the layer asks it to draw (displayLayer, after
// setNeedsDisplay) and tells it when new contents are presented
// (layerDidPresent), and the widget paints the contents in its paint event
// with drawContents. A paint event only shows what was presented; it never
// asks for drawing.
//
// Threads: settings and nextDrawable may be used from any thread. The
// delegate is set, called and cleared on the main thread, and presentation
// and the contents belong to the main thread too.
#pragma once

#include "platform/DrawDevice.h"

#include <QRectF>
#include <QSizeF>

#include <atomic>
#include <memory>

class QPainter;

namespace platform {

class DrawLayer;
struct DrawablePool;

class DrawLayerDelegate {
public:
    virtual ~DrawLayerDelegate() = default;
    // The layer needs display: draw into it (main thread).
    virtual void displayLayer(DrawLayer& layer) = 0;
    // New contents were presented: repaint the widget (main thread).
    virtual void layerDidPresent(DrawLayer& layer) = 0;
};

// One back buffer of a layer. While a drawable exists its texture is not
// handed out again; a presented drawable is kept by its layer until the next
// one is presented.
class Drawable : public std::enable_shared_from_this<Drawable> {
    struct Token {};

public:
    Drawable(Token, std::shared_ptr<DrawTexture> texture, std::shared_ptr<DrawablePool> pool,
             std::weak_ptr<DrawLayer> layer);
    ~Drawable();
    Drawable(const Drawable&) = delete;
    Drawable& operator=(const Drawable&) = delete;

    const std::shared_ptr<DrawTexture>& texture() const { return texture_; }
    // The layer, while it exists.
    std::shared_ptr<DrawLayer> layer() const { return layer_.lock(); }

    // Shows the drawable in its layer. Called off the main thread it moves
    // to the main queue. Only the first call counts; a drawable whose layer
    // is gone is not shown.
    void present();
    bool wasPresented() const { return presented_; }

private:
    friend class DrawLayer;
    void presentOnMain();

    std::shared_ptr<DrawTexture> texture_;
    std::shared_ptr<DrawablePool> pool_;
    std::weak_ptr<DrawLayer> layer_;
    std::atomic<bool> presented_{false};
};

class DrawLayer : public std::enable_shared_from_this<DrawLayer> {
    struct Token {};

public:
    static std::shared_ptr<DrawLayer> create();
    explicit DrawLayer(Token);
    ~DrawLayer();
    DrawLayer(const DrawLayer&) = delete;
    DrawLayer& operator=(const DrawLayer&) = delete;

    // Settings (any thread). Drawables take the drawable size truncated to
    // whole pixels and the pixel format at the moment they are handed out.
    std::shared_ptr<DrawDevice> device() const;
    void setDevice(std::shared_ptr<DrawDevice> device);
    PixelFormat pixelFormat() const;
    void setPixelFormat(PixelFormat format);
    QSizeF drawableSize() const;
    void setDrawableSize(QSizeF size);
    double contentsScale() const;
    void setContentsScale(double scale);
    // With the time-out allowed, nextDrawable waits at most
    // nextDrawableTimeout seconds (1 by default) for a free drawable.
    bool allowsNextDrawableTimeout() const;
    void setAllowsNextDrawableTimeout(bool allowed);
    double nextDrawableTimeout() const;
    void setNextDrawableTimeout(double seconds);
    int maximumDrawableCount() const; // 3 by default, at least 2
    void setMaximumDrawableCount(int count);
    // With needsDisplayOnBoundsChange, a change of bounds marks the layer as
    // needing display.
    QRectF bounds() const;
    void setBounds(const QRectF& bounds);
    bool needsDisplayOnBoundsChange() const;
    void setNeedsDisplayOnBoundsChange(bool needs);
    // Kept for the owner; drawing on this layer does not depend on them:
    // presentation is always on the main thread, textures are always
    // readable, colours are 8-bit.
    bool presentsWithTransaction() const;
    void setPresentsWithTransaction(bool with);
    bool framebufferOnly() const;
    void setFramebufferOnly(bool only);
    bool wantsExtendedDynamicRangeContent() const;
    void setWantsExtendedDynamicRangeContent(bool wants);
    bool drawsAsynchronously() const;
    void setDrawsAsynchronously(bool async);
    // An opaque layer's contents are shown as they are, without blending:
    // their alpha is ignored, so a transparent pixel shows black. Not
    // opaque by default.
    bool isOpaque() const;
    void setOpaque(bool opaque);

    // Main thread. The delegate is not owned; clear it before it goes.
    DrawLayerDelegate* delegate() const;
    void setDelegate(DrawLayerDelegate* delegate);

    // Asks the delegate to display, once, on the main queue after the
    // events queued so far; calls until then are merged. Any thread.
    void setNeedsDisplay();

    // The next free drawable; blocks while maximumDrawableCount drawables
    // exist. None when the drawable size is below one pixel, the pixel
    // format is Invalid, or the time-out (when allowed) passes. Any thread.
    std::shared_ptr<Drawable> nextDrawable();

    // The presented contents (main thread).
    bool hasContents() const;
    // A copy of the presented picture; a null image before the first.
    QImage contents() const;
    // Paints the presented picture scaled to the target, each axis on its
    // own; nothing before the first. An opaque layer's picture replaces
    // what the target holds; any other is blended over it.
    void drawContents(QPainter& painter, const QRectF& target) const;
    // Number of drawables presented so far.
    quint64 presentedCount() const;

private:
    friend class Drawable;
    void show(std::shared_ptr<Drawable> drawable);
    void displayNow();

    std::shared_ptr<DrawablePool> pool_;
    std::atomic<bool> displayScheduled_{false};
    std::atomic<DrawLayerDelegate*> delegate_{nullptr};
    std::shared_ptr<Drawable> presented_; // main thread
    quint64 presentedCount_ = 0;          // main thread
};

} // namespace platform
