/*
 * Implements the command queue, the render-pass encoder and the command buffer. An encoder turns a
 * pass's Clear load action into one closure pushed onto its buffer, and the buffer keeps commands
 * and handlers under its own mutex until commit. Commit freezes the buffer by moving its lists out
 * under that mutex. It then runs the commands while holding the queue's running_ mutex, so buffers
 * of one queue never interleave, and steps the status through Scheduled and Completed, waking
 * waiters at each step.
 */
#include "platform/DrawCommands.h"

#include "platform/Dispatch.h"
#include "platform/DrawLayer.h"

#include <QColor>
#include <QPainter>

namespace platform {

DrawCommandQueue::DrawCommandQueue(std::shared_ptr<DrawDevice> device)
    : device_(std::move(device)) {}

std::shared_ptr<DrawCommandBuffer> DrawCommandQueue::commandBuffer() {
    // shared_from_this needs the queue to be owned by a shared_ptr already; each buffer then keeps
    // its queue alive.
    return std::make_shared<DrawCommandBuffer>(shared_from_this());
}

RenderCommandEncoder::RenderCommandEncoder(std::shared_ptr<DrawCommandBuffer> buffer,
                                           const RenderPassDescriptor& descriptor)
    : buffer_(std::move(buffer)), descriptor_(descriptor) {}

void RenderCommandEncoder::endEncoding() {
    if (!buffer_) {
        return;
    }
    // The array holds exactly one attachment. Only Clear with a texture encodes anything; every
    // other load action leaves the buffer untouched.
    const RenderPassColorAttachment& target = descriptor_.colorAttachments[0];
    if (target.loadAction == LoadAction::Clear && target.texture) {
        const ClearColor c = target.clearColor;
        // The closure captures the texture and clear area by value, so it never reaches back into
        // the encoder, which may be gone when the buffer runs.
        buffer_->encode([texture = target.texture, c, area = target.clearArea] {
            const QColor colour =
                QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
            QImage& image = texture->image();
            if (!area) {
                image.fill(colour);
                return;
            }
            // The area is clipped to the image first: an area of (-10,-10,20,20) on a 100x100
            // texture clears (0,0,10,10), and an area wholly outside clears nothing.
            const QRegion inside = *area & image.rect();
            if (inside.isEmpty()) {
                return;
            }
            QPainter painter(&image);
            // Source mode replaces colour and alpha instead of blending the clear colour over the
            // old pixels, matching what fill does for the whole texture.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            for (const QRect& rect : inside) {
                painter.fillRect(rect, colour);
            }
        });
    }
    // Dropping the buffer makes later calls return at once and releases the encoder's hold on the
    // buffer.
    buffer_.reset();
}

DrawCommandBuffer::DrawCommandBuffer(std::shared_ptr<DrawCommandQueue> queue)
    : queue_(std::move(queue)) {}

std::shared_ptr<RenderCommandEncoder>
DrawCommandBuffer::renderCommandEncoder(const RenderPassDescriptor& descriptor) {
    if (status() != CommandBufferStatus::NotEnqueued) {
        return nullptr;
    }
    return std::make_shared<RenderCommandEncoder>(shared_from_this(), descriptor);
}

void DrawCommandBuffer::encode(Command command) {
    std::lock_guard lock(mutex_);
    // Null commands are dropped here, so commit can call every stored command without checking it.
    if (status_ == CommandBufferStatus::NotEnqueued && command) {
        commands_.push_back(std::move(command));
    }
}

void DrawCommandBuffer::addScheduledHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    if (status_ == CommandBufferStatus::NotEnqueued && handler) {
        scheduledHandlers_.push_back(std::move(handler));
    }
}

void DrawCommandBuffer::addCompletedHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    if (status_ == CommandBufferStatus::NotEnqueued && handler) {
        completedHandlers_.push_back(std::move(handler));
    }
}

void DrawCommandBuffer::presentDrawable(std::shared_ptr<Drawable> drawable) {
    if (drawable) {
        // The drawable is presented on the committing thread, after every command of this buffer
        // has run.
        addScheduledHandler(
            [drawable = std::move(drawable)](DrawCommandBuffer&) { drawable->present(); });
    }
}

void DrawCommandBuffer::commit() {
    std::vector<Command> commands;
    std::vector<Handler> scheduled;
    std::vector<Handler> completed;
    {
        std::lock_guard lock(mutex_);
        // The check and the switch to Committed happen under one lock, so if two threads commit at
        // once, only one of them runs the commands.
        if (status_ != CommandBufferStatus::NotEnqueued) {
            return;
        }
        status_ = CommandBufferStatus::Committed;
        commands.swap(commands_);
        scheduled.swap(scheduledHandlers_);
        completed.swap(completedHandlers_);
    }
    {
        // Only the commands hold the queue lock. Handlers run after it is released, so a handler
        // may commit another buffer of the same queue without deadlocking.
        std::lock_guard running(queue_->running_);
        for (Command& command : commands) {
            command();
        }
    }
    commands.clear(); // what the commands hold goes before anyone hears of it
    advance(CommandBufferStatus::Scheduled);
    for (Handler& handler : scheduled) {
        handler(*this);
    }
    scheduled.clear();
    advance(CommandBufferStatus::Completed);
    if (!completed.empty()) {
        // Capturing shared_from_this keeps the buffer alive until its completed handlers finish,
        // even if every other owner lets it go.
        dispatch::async([self = shared_from_this(), completed = std::move(completed)] {
            for (const Handler& handler : completed) {
                handler(*self);
            }
        });
    }
}

void DrawCommandBuffer::advance(CommandBufferStatus status) {
    {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    reached_.notify_all();
}

void DrawCommandBuffer::waitFor(CommandBufferStatus status) {
    std::unique_lock lock(mutex_);
    // The enum order NotEnqueued < Committed < Scheduled < Completed makes a wait for Scheduled
    // also return once the buffer is Completed.
    reached_.wait(lock, [&] { return int(status_) >= int(status); });
}

void DrawCommandBuffer::waitUntilScheduled() {
    waitFor(CommandBufferStatus::Scheduled);
}

void DrawCommandBuffer::waitUntilCompleted() {
    waitFor(CommandBufferStatus::Completed);
}

CommandBufferStatus DrawCommandBuffer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

} // namespace platform
