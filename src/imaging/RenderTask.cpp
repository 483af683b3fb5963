/*
 * Runs queued operations one at a time off the calling thread, and renders a layer's next drawable
 * as one such operation. addOperation puts work into a shared State and, when no drain is active,
 * dispatches a single drain onto the global queue. The drain starts operations in order and
 * releases each one before the next starts. Cancelling only marks operations, and each one checks
 * its mark itself. RenderTask::main gets a drawable, encodes the render, commits and waits for
 * scheduling, checking for cancellation between the steps. It then posts the present to the main
 * queue.
 */
#include "imaging/RenderTask.h"

#include "imaging/LayerRenderer.h"
#include "platform/Dispatch.h"
#include "platform/DrawCommands.h"
#include "platform/DrawLayer.h"
#include "platform/Log.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace imaging {

void Operation::start() {
    // The completion runs whether main ran, was skipped as cancelled or threw, so whoever waits on
    // it always hears back.
    if (!isCancelled()) {
        try {
            main();
        } catch (const std::exception& e) {
            platform::logging::defaultLog().error(
                QStringLiteral("A queued operation failed: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            platform::logging::defaultLog().error(QStringLiteral("A queued operation failed"));
        }
    }
    if (completion_) {
        completion_();
    }
}

// Shared with the thread that drains the queue, so the queue object may go
// while an operation runs.
struct SerialOperationQueue::State {
    mutable std::mutex mutex;
    mutable std::condition_variable drained;
    std::deque<std::shared_ptr<Operation>> waiting;
    std::shared_ptr<Operation> running;
    bool draining = false; // a thread of the global queue works through `waiting`

    static void drain(const std::shared_ptr<State>& state) {
        std::unique_lock lock(state->mutex);
        // The lock is released while an operation runs, so addOperation and cancelAllOperations
        // never wait for it. `running` stays set meanwhile, so operationCount still counts it.
        while (!state->waiting.empty()) {
            state->running = std::move(state->waiting.front());
            state->waiting.pop_front();
            std::shared_ptr<Operation> operation = state->running;
            lock.unlock();
            operation->start();
            operation.reset(); // what the operation holds goes before the next one starts
            lock.lock();
            state->running.reset();
        }
        // draining is cleared under the same lock as the empty check, so a later addOperation
        // starts a new drain instead of leaving its operation unstarted.
        state->draining = false;
        state->drained.notify_all();
    }
};

SerialOperationQueue::SerialOperationQueue() : state_(std::make_shared<State>()) {}

SerialOperationQueue::~SerialOperationQueue() = default;

void SerialOperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation) {
        return;
    }
    std::lock_guard lock(state_->mutex);
    state_->waiting.push_back(std::move(operation));
    if (!state_->draining) {
        state_->draining = true;
        platform::dispatch::async([state = state_] { State::drain(state); });
    }
}

void SerialOperationQueue::cancelAllOperations() {
    std::lock_guard lock(state_->mutex);
    if (state_->running) {
        // Only marks the operation; a main already under way continues until its next isCancelled
        // check.
        state_->running->cancel();
    }
    for (const auto& operation : state_->waiting) {
        operation->cancel();
    }
}

int SerialOperationQueue::operationCount() const {
    std::lock_guard lock(state_->mutex);
    return int(state_->waiting.size()) + (state_->running ? 1 : 0);
}

void SerialOperationQueue::waitUntilAllOperationsAreFinished() const {
    std::unique_lock lock(state_->mutex);
    // Returns at once when no drain is active, including when nothing was ever queued.
    state_->drained.wait(lock, [this] { return !state_->draining; });
}

RenderTask::RenderTask(std::shared_ptr<platform::DrawLayer> layer, std::optional<QRectF> viewPort,
                       bool showEdits, std::shared_ptr<LayerRenderer> renderer)
    : layer(std::move(layer)), viewPort(viewPort), showEdits(showEdits),
      renderer(std::move(renderer)) {}

void RenderTask::main() {
    if (!layer || !renderer) {
        return;
    }
    std::shared_ptr<platform::Drawable> drawable = layer->nextDrawable();
    if (!drawable) {
        return; // none free within the layer's time-out
    }
    std::shared_ptr<platform::DrawCommandBuffer> buffer =
        renderer->renderDrawable(*drawable, viewPort);
    if (!buffer) {
        return;
    }
    // A cancel that arrives after commit lets that work go on, but nothing is presented.
    if (isCancelled()) {
        return;
    }
    buffer->commit();
    if (isCancelled()) {
        return;
    }
    buffer->waitUntilScheduled();
    if (isCancelled()) {
        return;
    }
    // The drawable moves into the main-queue post, so it is presented on the main thread after the
    // drain has released this task.
    platform::dispatch::postMain([drawable = std::move(drawable)] { drawable->present(); });
}

} // namespace imaging
