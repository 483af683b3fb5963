/*
 * Tests a serial operation queue and render tasks that run on it. Step records "starts", may block
 * on a shared future, then records "ends", and its completion block records "finished", so one
 * trace shows how work from several operations interleaves. The queue tests check strict
 * one-at-a-time order, that a cancelled operation that has not started still runs its completion,
 * and that queued work outlives the queue object. The render tests use the RenderTaskTest
 * fixture's queue, layer and task to check when presentation happens and when it is skipped.
 */
#include "display_support.h"

#include "imaging/LayerRenderer.h"
#include "imaging/RenderTask.h"
#include "platform/DrawLayer.h"
#include "support/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

using namespace imaging;

namespace {

// An operation that records its work and may wait for a signal first.
class Step : public Operation {
public:
    // A default, invalid future means main never waits; a valid one holds main until its promise
    // is set, which lets a test keep the queue busy.
    Step(Trace& trace, std::string name, std::shared_future<void> go = {})
        : trace_(trace), name_(std::move(name)), go_(std::move(go)) {
        // The completion block runs after main and, as the cancel test shows, also when main is
        // skipped, so "finished" marks every operation that left the queue.
        setCompletionBlock([this] { trace_.add(name_ + " finished"); });
    }

protected:
    void main() override {
        trace_.add(name_ + " starts");
        if (go_.valid()) {
            go_.wait();
        }
        trace_.add(name_ + " ends");
    }

private:
    Trace& trace_;
    std::string name_;
    std::shared_future<void> go_;
};

} // namespace

TEST(SerialOperationQueue, RunsOneOperationAtATimeInOrder) {
    Trace trace;
    std::promise<void> go;
    SerialOperationQueue queue;
    queue.addOperation(std::make_shared<Step>(trace, "a", go.get_future().share()));
    queue.addOperation(std::make_shared<Step>(trace, "b"));
    queue.addOperation(std::make_shared<Step>(trace, "c"));
    // Waits until "a" has started; the sleep then gives "b" time to start early if the queue were
    // not serial.
    ASSERT_TRUE(spinUntil([&] { return trace.get().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(trace.get(), std::vector<std::string>{"a starts"}); // b waits for a
    // The count includes the running operation as well as the two waiting ones.
    EXPECT_EQ(queue.operationCount(), 3);
    go.set_value();
    queue.waitUntilAllOperationsAreFinished();
    // Each completion comes before the next operation starts, so the nine entries run strictly a,
    // b, c.
    EXPECT_EQ(trace.get(),
              (std::vector<std::string>{"a starts", "a ends", "a finished", "b starts", "b ends",
                                        "b finished", "c starts", "c ends", "c finished"}));
    EXPECT_EQ(queue.operationCount(), 0);
}

TEST(SerialOperationQueue, AnOperationCancelledBeforeItStartsStillFinishes) {
    Trace trace;
    std::promise<void> go;
    SerialOperationQueue queue;
    auto running = std::make_shared<Step>(trace, "running", go.get_future().share());
    queue.addOperation(running);
    ASSERT_TRUE(spinUntil([&] { return trace.get().size() == 1; }));
    queue.addOperation(std::make_shared<Step>(trace, "waiting"));
    // The running operation is marked cancelled too, but it is already inside main, so it still
    // ends normally once released.
    queue.cancelAllOperations();
    EXPECT_TRUE(running->isCancelled());
    go.set_value();
    queue.waitUntilAllOperationsAreFinished();
    // The waiting one skips its work, but its completion runs.
    EXPECT_EQ(trace.get(), (std::vector<std::string>{"running starts", "running ends",
                                                     "running finished", "waiting finished"}));
}

TEST(SerialOperationQueue, OperationsKeepRunningAfterTheQueueIsGone) {
    Trace trace;
    std::promise<void> go;
    {
        SerialOperationQueue queue;
        // The queue is destroyed at the end of this scope while "a" is still blocked.
        queue.addOperation(std::make_shared<Step>(trace, "a", go.get_future().share()));
        queue.addOperation(std::make_shared<Step>(trace, "b"));
    }
    go.set_value();
    // Six entries are the three steps of each of "a" and "b".
    ASSERT_TRUE(spinUntil([&] { return trace.get().size() == 6; }));
    EXPECT_EQ(trace.get().back(), "b finished");
}

TEST_F(RenderTaskTest, ARenderIsPresentedOnTheMainQueue) {
    std::atomic<int> finished{0};
    queue.addOperation(task(finished));
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(finished, 1);
    // The task has finished, but its presentation is posted to the main queue and has not run yet.
    EXPECT_FALSE(layer->hasContents()); // presentation waits for the main queue
    ASSERT_TRUE(spinUntil([&] { return layer->hasContents(); }));
    // Expects red at pixel (4, 3) of the presented contents.
    EXPECT_EQ(layer->contents().pixel(4, 3), QColor(Qt::red).rgb());
}

TEST_F(RenderTaskTest, WithoutADrawableTheRenderIsSkippedAndStillFinishes) {
    // A zero drawable size gives the task nothing to render into.
    layer->setDrawableSize({0, 0});
    std::atomic<int> finished{0};
    queue.addOperation(task(finished));
    queue.waitUntilAllOperationsAreFinished();
    // Runs any work posted to the main queue, so missing contents are not merely a presentation
    // still pending.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(layer->hasContents());
}

TEST_F(RenderTaskTest, ACommandBufferCommittedBeforeTheCancellationIsNotPresented) {
    std::atomic<int> finished{0};
    // The blocker occupies the renderer's command queue, so the task's commit waits; the
    // cancellation falls during that wait, and release then lets it proceed.
    auto blocker = std::make_unique<QueueBlocker>(renderer->commandQueue);
    auto t = task(finished);
    queue.addOperation(t);
    // Time for the task to reach its commit, where it waits behind the
    // blocker's buffer.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    t->cancel();
    blocker->release();
    queue.waitUntilAllOperationsAreFinished();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(layer->hasContents());
}
