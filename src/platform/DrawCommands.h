// The drawing layer's command queue and command buffers (see DrawDevice.h).
//
// A command buffer collects commands (render passes, image drawing) on one
// thread and runs them when it is committed: on the committing thread, one
// buffer of a queue at a time, in the order of the commits. Then it is
// scheduled (its scheduled handlers run on the committing thread, and its
// drawables to present go to the main queue), then completed (its completed
// handlers run on a background thread). Pixels written by a buffer are
// therefore in place once the buffer is scheduled, and a drawable presented
// after that shows the finished picture.
#pragma once

#include "platform/DrawDevice.h"

#include <QRegion>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

class DrawCommandBuffer;
class Drawable;

// The command queue of a device: hands out command buffers. Thread-safe.
class DrawCommandQueue : public std::enable_shared_from_this<DrawCommandQueue> {
public:
    explicit DrawCommandQueue(std::shared_ptr<DrawDevice> device);

    const std::shared_ptr<DrawDevice>& device() const { return device_; }
    // A new, empty command buffer of this queue.
    std::shared_ptr<DrawCommandBuffer> commandBuffer();

private:
    friend class DrawCommandBuffer;
    std::shared_ptr<DrawDevice> device_;
    std::mutex running_; // committed buffers of this queue run one at a time
};

enum class LoadAction { DontCare, Load, Clear };
enum class StoreAction { DontCare, Store };

struct ClearColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};

struct RenderPassColorAttachment {
    std::shared_ptr<DrawTexture> texture;
    LoadAction loadAction = LoadAction::DontCare;
    StoreAction storeAction = StoreAction::DontCare;
    ClearColor clearColor;
    // With LoadAction::Clear: the pixels the pass clears; the rest of the
    // texture keeps what it holds. None clears the whole texture.
    std::optional<QRegion> clearArea;
};

struct RenderPassDescriptor {
    std::array<RenderPassColorAttachment, 1> colorAttachments;
};

// Encodes one render pass into a command buffer. The pass's load action
// runs when the buffer runs: Clear fills colour attachment 0's texture (or
// its clear area) with the clear colour. No primitives are drawn.
class RenderCommandEncoder {
public:
    RenderCommandEncoder(std::shared_ptr<DrawCommandBuffer> buffer,
                         const RenderPassDescriptor& descriptor);
    // Ends the pass: it goes into the command buffer. Later calls do nothing.
    void endEncoding();

private:
    std::shared_ptr<DrawCommandBuffer> buffer_;
    RenderPassDescriptor descriptor_; // copied when the encoder is made
};

enum class CommandBufferStatus { NotEnqueued, Committed, Scheduled, Completed };

// One command buffer. Encode, add handlers and commit on one thread; status,
// waits and handlers are thread-safe.
class DrawCommandBuffer : public std::enable_shared_from_this<DrawCommandBuffer> {
public:
    using Command = std::function<void()>;
    using Handler = std::function<void(DrawCommandBuffer&)>;

    explicit DrawCommandBuffer(std::shared_ptr<DrawCommandQueue> queue);

    const std::shared_ptr<DrawCommandQueue>& commandQueue() const { return queue_; }

    // An encoder for one render pass; none once the buffer is committed.
    std::shared_ptr<RenderCommandEncoder>
    renderCommandEncoder(const RenderPassDescriptor& descriptor);
    // Adds a command; encoders and render destinations use it. Ignored once
    // the buffer is committed.
    void encode(Command command);

    // Run, in the order added, when the buffer is scheduled (on the
    // committing thread) or completed (on a background thread). Ignored once
    // the buffer is committed.
    void addScheduledHandler(Handler handler);
    void addCompletedHandler(Handler handler);
    // Presents the drawable once the buffer is scheduled.
    void presentDrawable(std::shared_ptr<Drawable> drawable);

    // Runs the commands, then schedules and completes the buffer (see the
    // file comment). A buffer is committed once; later calls do nothing.
    void commit();
    // Return at once when the state is reached; block until then otherwise.
    // Waiting on a buffer that is never committed blocks for ever.
    void waitUntilScheduled();
    void waitUntilCompleted();
    CommandBufferStatus status() const;

private:
    void advance(CommandBufferStatus status);
    void waitFor(CommandBufferStatus status);

    std::shared_ptr<DrawCommandQueue> queue_;
    mutable std::mutex mutex_;
    std::condition_variable reached_;
    CommandBufferStatus status_ = CommandBufferStatus::NotEnqueued;
    std::vector<Command> commands_;
    std::vector<Handler> scheduledHandlers_;
    std::vector<Handler> completedHandlers_;
};

} // namespace platform
