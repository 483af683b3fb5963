// The live view's render queue and its render task.
//
// An Operation is one unit of queued work: it can be cancelled and asked
// whether it is, and it has a completion action. A SerialOperationQueue runs
// its operations one at a time, in the order they were added, on a thread of
// the global queue. An operation that is cancelled before it starts still
// finishes: its work is skipped and its completion action runs all the same,
// so whoever waits for the completion (the live view's renderFinished) hears
// of every operation ever added.
//
// A RenderTask is one render of the live view: next drawable, the renderer's
// command buffer, commit, and presentation on the main queue, with a check
// for cancellation before each of the last three steps.
#pragma once

#include <QRectF>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class DrawLayer;
}

namespace imaging {

class LayerRenderer;

class Operation {
public:
    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Any thread. A running operation sees it at its next check.
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

    // Runs once the operation has finished, on the thread that ran it, also
    // when its work was skipped or stopped early. Set it before the
    // operation is queued.
    void setCompletionBlock(std::function<void()> block) { completion_ = std::move(block); }

    // Runs main() unless the operation is cancelled, then the completion
    // action. An exception from main() is logged and does not keep the
    // completion from running. The queue calls it once.
    void start();

protected:
    // The work, on the queue's thread.
    virtual void main() = 0;

private:
    std::atomic<bool> cancelled_{false};
    std::function<void()> completion_;
};

// An operation queue that runs at most one operation at a time. Thread-safe.
// Operations already added keep running after the queue object is gone.
class SerialOperationQueue {
public:
    SerialOperationQueue();
    ~SerialOperationQueue();
    SerialOperationQueue(const SerialOperationQueue&) = delete;
    SerialOperationQueue& operator=(const SerialOperationQueue&) = delete;

    void addOperation(std::shared_ptr<Operation> operation);
    // Cancels every operation in the queue, waiting or running; they still
    // finish (see Operation::start).
    void cancelAllOperations();
    // Operations waiting or running.
    int operationCount() const;
    // Blocks until every operation added so far has finished, completion
    // included. Not to be called from an operation of this queue.
    void waitUntilAllOperationsAreFinished() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class RenderTask : public Operation {
public:
    // The layer to draw into, the clip in drawable pixels (none: the whole
    // picture), the view's showEdits flag (carried along) and the renderer.
    RenderTask(std::shared_ptr<platform::DrawLayer> layer, std::optional<QRectF> viewPort,
               bool showEdits, std::shared_ptr<LayerRenderer> renderer);

    const std::shared_ptr<platform::DrawLayer> layer;
    const std::optional<QRectF> viewPort;
    const bool showEdits;
    const std::shared_ptr<LayerRenderer> renderer;

protected:
    void main() override;
};

} // namespace imaging
