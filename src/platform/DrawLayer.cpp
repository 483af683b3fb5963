/*
 * Implements the layer's recycled back buffers and how a presented one is shown. The settings, the
 * count of live drawables and the free textures sit in one DrawablePool under one mutex, shared by
 * the layer and every drawable. nextDrawable waits on the pool's condition variable until fewer
 * than maximumDrawableCount drawables exist, then reuses a fitting free texture or makes a new
 * one. A drawable's destructor gives its texture back and wakes waiters. present moves to the main
 * thread, where show keeps the new drawable, releases the previous one and tells the delegate.
 */
#include "platform/DrawLayer.h"

#include "platform/Dispatch.h"

#include <QPainter>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {

// The layer's settings and its back buffers, shared with its drawables so a
// drawable can give its texture back after the layer has gone.
struct DrawablePool {
    // Guards every field below; `released` is signalled whenever a drawable goes or a setting is
    // written.
    mutable std::mutex mutex;
    std::condition_variable released;

    std::shared_ptr<DrawDevice> device;
    PixelFormat pixelFormat = PixelFormat::BGRA8Unorm;
    QSizeF drawableSize;
    double contentsScale = 1.0;
    bool allowsNextDrawableTimeout = true;
    double nextDrawableTimeout = 1.0;
    int maximumDrawableCount = 3;
    QRectF bounds;
    bool needsDisplayOnBoundsChange = false;
    bool presentsWithTransaction = false;
    bool framebufferOnly = true;
    bool wantsExtendedDynamicRangeContent = false;
    bool drawsAsynchronously = false;
    bool opaque = false;

    // The drawable the layer keeps as presented counts too, so with the default of 3, at most two
    // more can be out at once.
    int inUse = 0;                                  // drawables that exist
    std::vector<std::shared_ptr<DrawTexture>> free; // textures ready for reuse

    // The size of the drawables handed out now; empty when there are none.
    QSize textureSize() const {
        // Truncation turns 640.7 x 480.2 into 640 x 480 and 0.9 wide into empty; a NaN fails every
        // comparison below and also gives empty.
        const double w = std::trunc(drawableSize.width());
        const double h = std::trunc(drawableSize.height());
        if (!(w >= 1 && h >= 1 && w <= 32768 && h <= 32768)) {
            return {};
        }
        return {int(w), int(h)};
    }

    // A texture freed before a resize or format change no longer fits and is dropped instead of
    // reused.
    bool fits(const DrawTexture& texture) const {
        return texture.size() == textureSize() && texture.pixelFormat() == pixelFormat;
    }

    void giveBack(std::shared_ptr<DrawTexture> texture) {
        {
            // The count drops even for a null texture, which undoes the reservation of a failed
            // allocation in nextDrawable.
            std::lock_guard lock(mutex);
            --inUse;
            // At most maximumDrawableCount textures are kept; any other texture is freed with its
            // last owner.
            if (texture && fits(*texture) && int(free.size()) < maximumDrawableCount) {
                free.push_back(std::move(texture));
            }
        }
        // Notified after the lock is released, so a woken waiter does not block at once on the
        // mutex.
        released.notify_all();
    }
};

Drawable::Drawable(Token, std::shared_ptr<DrawTexture> texture, std::shared_ptr<DrawablePool> pool,
                   std::weak_ptr<DrawLayer> layer)
    : texture_(std::move(texture)), pool_(std::move(pool)), layer_(std::move(layer)) {}

Drawable::~Drawable() {
    // The pool is shared, so this works after the layer has gone.
    pool_->giveBack(std::move(texture_));
}

void Drawable::present() {
    // The atomic exchange lets exactly one call through, even when calls race on several threads.
    if (presented_.exchange(true)) {
        return;
    }
    if (dispatch::isMainThread()) {
        presentOnMain();
    } else {
        // The captured shared pointer keeps the drawable, and so its texture, out of the pool
        // until it has been shown.
        dispatch::postMain([self = shared_from_this()] { self->presentOnMain(); });
    }
}

void Drawable::presentOnMain() {
    // With the layer gone nothing is shown, and the drawable's texture goes back to the pool once
    // the last reference is dropped.
    if (auto layer = layer_.lock()) {
        layer->show(shared_from_this());
    }
}

std::shared_ptr<DrawLayer> DrawLayer::create() {
    return std::make_shared<DrawLayer>(Token{});
}

DrawLayer::DrawLayer(Token) : pool_(std::make_shared<DrawablePool>()) {}

DrawLayer::~DrawLayer() = default;

namespace {
template <typename T> T read(const DrawablePool& pool, T DrawablePool::*field) {
    std::lock_guard lock(pool.mutex);
    return pool.*field;
}
template <typename T> void write(DrawablePool& pool, T DrawablePool::*field, T value) {
    {
        std::lock_guard lock(pool.mutex);
        pool.*field = std::move(value);
    }
    pool.released.notify_all(); // a waiter re-reads the settings
}
} // namespace

std::shared_ptr<DrawDevice> DrawLayer::device() const {
    return read(*pool_, &DrawablePool::device);
}
void DrawLayer::setDevice(std::shared_ptr<DrawDevice> device) {
    write(*pool_, &DrawablePool::device, std::move(device));
}
PixelFormat DrawLayer::pixelFormat() const {
    return read(*pool_, &DrawablePool::pixelFormat);
}
void DrawLayer::setPixelFormat(PixelFormat format) {
    write(*pool_, &DrawablePool::pixelFormat, format);
}
QSizeF DrawLayer::drawableSize() const {
    return read(*pool_, &DrawablePool::drawableSize);
}
void DrawLayer::setDrawableSize(QSizeF size) {
    write(*pool_, &DrawablePool::drawableSize, size);
}
double DrawLayer::contentsScale() const {
    return read(*pool_, &DrawablePool::contentsScale);
}
void DrawLayer::setContentsScale(double scale) {
    write(*pool_, &DrawablePool::contentsScale, scale);
}
bool DrawLayer::allowsNextDrawableTimeout() const {
    return read(*pool_, &DrawablePool::allowsNextDrawableTimeout);
}
void DrawLayer::setAllowsNextDrawableTimeout(bool allowed) {
    write(*pool_, &DrawablePool::allowsNextDrawableTimeout, allowed);
}
double DrawLayer::nextDrawableTimeout() const {
    return read(*pool_, &DrawablePool::nextDrawableTimeout);
}
void DrawLayer::setNextDrawableTimeout(double seconds) {
    // Negative or NaN gives 0, with which a full pool makes nextDrawable return none at once.
    write(*pool_, &DrawablePool::nextDrawableTimeout, seconds > 0 ? seconds : 0.0);
}
int DrawLayer::maximumDrawableCount() const {
    return read(*pool_, &DrawablePool::maximumDrawableCount);
}
void DrawLayer::setMaximumDrawableCount(int count) {
    // Counts 0 and 1 become 2; writing a larger count wakes a nextDrawable blocked on the old
    // limit.
    write(*pool_, &DrawablePool::maximumDrawableCount, count < 2 ? 2 : count);
}
QRectF DrawLayer::bounds() const {
    return read(*pool_, &DrawablePool::bounds);
}
void DrawLayer::setBounds(const QRectF& bounds) {
    bool changed = false;
    bool redisplay = false;
    {
        std::lock_guard lock(pool_->mutex);
        // Setting equal bounds again does not redisplay; setNeedsDisplay is called only after the
        // lock is released.
        changed = pool_->bounds != bounds;
        pool_->bounds = bounds;
        redisplay = changed && pool_->needsDisplayOnBoundsChange;
    }
    if (redisplay) {
        setNeedsDisplay();
    }
}
bool DrawLayer::needsDisplayOnBoundsChange() const {
    return read(*pool_, &DrawablePool::needsDisplayOnBoundsChange);
}
void DrawLayer::setNeedsDisplayOnBoundsChange(bool needs) {
    write(*pool_, &DrawablePool::needsDisplayOnBoundsChange, needs);
}
bool DrawLayer::presentsWithTransaction() const {
    return read(*pool_, &DrawablePool::presentsWithTransaction);
}
void DrawLayer::setPresentsWithTransaction(bool with) {
    write(*pool_, &DrawablePool::presentsWithTransaction, with);
}
bool DrawLayer::framebufferOnly() const {
    return read(*pool_, &DrawablePool::framebufferOnly);
}
void DrawLayer::setFramebufferOnly(bool only) {
    write(*pool_, &DrawablePool::framebufferOnly, only);
}
bool DrawLayer::wantsExtendedDynamicRangeContent() const {
    return read(*pool_, &DrawablePool::wantsExtendedDynamicRangeContent);
}
void DrawLayer::setWantsExtendedDynamicRangeContent(bool wants) {
    write(*pool_, &DrawablePool::wantsExtendedDynamicRangeContent, wants);
}
bool DrawLayer::drawsAsynchronously() const {
    return read(*pool_, &DrawablePool::drawsAsynchronously);
}
void DrawLayer::setDrawsAsynchronously(bool async) {
    write(*pool_, &DrawablePool::drawsAsynchronously, async);
}
bool DrawLayer::isOpaque() const {
    return read(*pool_, &DrawablePool::opaque);
}
void DrawLayer::setOpaque(bool opaque) {
    write(*pool_, &DrawablePool::opaque, opaque);
}

DrawLayerDelegate* DrawLayer::delegate() const {
    return delegate_.load();
}

void DrawLayer::setDelegate(DrawLayerDelegate* delegate) {
    delegate_.store(delegate);
}

void DrawLayer::setNeedsDisplay() {
    // The first caller posts; later calls return until displayNow clears the flag.
    if (displayScheduled_.exchange(true)) {
        return;
    }
    // The weak pointer keeps a pending post from holding the layer alive; if the layer has gone,
    // nothing runs.
    dispatch::postMain([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->displayNow();
        }
    });
}

void DrawLayer::displayNow() {
    displayScheduled_.store(false); // a request made while displaying schedules another
    if (DrawLayerDelegate* d = delegate_.load()) {
        d->displayLayer(*this);
    }
}

std::shared_ptr<Drawable> DrawLayer::nextDrawable() {
    std::unique_lock lock(pool_->mutex);
    DrawablePool& pool = *pool_;
    auto ready = [&pool] { return pool.inUse < pool.maximumDrawableCount; };
    // Checked before waiting, so a layer with no usable size or format returns none at once
    // instead of blocking.
    if (pool.textureSize().isEmpty() || pool.pixelFormat == PixelFormat::Invalid) {
        return nullptr;
    }
    if (!ready()) {
        if (pool.allowsNextDrawableTimeout) {
            const auto timeout = std::chrono::duration<double>(pool.nextDrawableTimeout);
            // With the predicate, wait_for returns false only if no slot freed up before the
            // time-out.
            if (!pool.released.wait_for(lock, timeout, ready)) {
                return nullptr;
            }
        } else {
            pool.released.wait(lock, ready);
        }
    }
    const QSize size = pool.textureSize(); // the settings may have changed while waiting
    const PixelFormat format = pool.pixelFormat;
    if (size.isEmpty() || format == PixelFormat::Invalid) {
        return nullptr;
    }
    std::shared_ptr<DrawTexture> texture;
    // Pops the most recently returned textures first and discards any that stopped fitting, until
    // one fits or the list is empty.
    while (!pool.free.empty() && !texture) {
        texture = std::move(pool.free.back());
        pool.free.pop_back();
        if (!pool.fits(*texture)) {
            texture.reset();
        }
    }
    // The slot is reserved before unlocking, so the allocation below can run outside the lock
    // without another caller taking the same slot.
    ++pool.inUse;
    lock.unlock();
    if (!texture) {
        texture = std::make_shared<DrawTexture>(size, format);
        if (texture->image().isNull()) { // out of memory
            // Undoes the reservation and wakes waiters.
            pool.giveBack(nullptr);
            return nullptr;
        }
    }
    // The drawable shares the pool but holds the layer weakly, so drawables do not keep their
    // layer alive.
    return std::make_shared<Drawable>(Drawable::Token{}, std::move(texture), pool_,
                                      weak_from_this());
}

void DrawLayer::show(std::shared_ptr<Drawable> drawable) {
    std::swap(presented_, drawable); // the one shown before is given back below
    ++presentedCount_;
    // Releasing the old drawable here, if nothing else holds it, frees its slot and texture before
    // the delegate runs.
    drawable.reset();
    if (DrawLayerDelegate* d = delegate_.load()) {
        d->layerDidPresent(*this);
    }
}

bool DrawLayer::hasContents() const {
    return presented_ != nullptr;
}

QImage DrawLayer::contents() const {
    if (!presented_) {
        return {};
    }
    // A deep copy, so the result stays as it is when the texture is reused and drawn into again.
    return presented_->texture()->image().copy();
}

void DrawLayer::drawContents(QPainter& painter, const QRectF& target) const {
    if (!presented_) {
        return;
    }
    const QImage& image = presented_->texture()->image();
    if (!isOpaque()) {
        // Drawn with whatever composition mode the painter has.
        painter.drawImage(target, image, QRectF(image.rect()));
        return;
    }
    // The same pixels read as opaque ones (premultiplied colours without
    // their alpha are the colours over black), copied as they are: no
    // blending, and a plain copy of rows where no scaling is needed.
    const QImage opaque = image.format() == QImage::Format_ARGB32_Premultiplied
                              ? QImage(image.constBits(), image.width(), image.height(),
                                       image.bytesPerLine(), QImage::Format_RGB32)
                              : image;
    // The painter's mode is restored after drawing, so the caller's painter is left as it was; the
    // RGB32 view shares the texture's bits and is used only within this call.
    const QPainter::CompositionMode mode = painter.compositionMode();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(target, opaque, QRectF(opaque.rect()));
    painter.setCompositionMode(mode);
}

quint64 DrawLayer::presentedCount() const {
    return presentedCount_;
}

} // namespace platform
