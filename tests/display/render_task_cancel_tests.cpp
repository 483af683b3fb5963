// A render task cancelled at each of its stages: after it has taken its
// drawable, after it has committed its command buffer, and after the buffer
// is scheduled. Each stage is followed by a check for cancellation, and a
// task cancelled there goes no further: no commit, no wait for scheduling,
// no presentation.
//
// The drawing layer does its work synchronously (a commit returns with its
// buffer scheduled), so no timing can put a cancellation between two of the
// task's steps. This program is linked with the three steps wrapped
// (-Wl,--wrap, see CMakeLists.txt): each wrapper runs the real step, records
// it and, at the stage a test names, cancels the task before the task
// carries on.
#include "display_support.h"

#include "imaging/LayerRenderer.h"
#include "imaging/RenderTask.h"
#include "platform/Dispatch.h"
#include "platform/DrawCommands.h"
#include "platform/DrawLayer.h"
#include "support/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace imaging;

namespace {

Trace steps;
std::atomic<Operation*> cancelledTask{nullptr};
std::atomic<const char*> cancelAfter{nullptr};

void stepTaken(const char* step) {
    steps.add(step);
    const char* stage = cancelAfter.load();
    if (stage && std::string(stage) == step) {
        if (Operation* task = cancelledTask.load()) {
            task->cancel();
        }
    }
}

} // namespace

// The steps of the task as the linker hands them to it; a non-static member
// function takes its object as the first argument, and a returned object
// goes through the same hidden pointer for both kinds of function.
extern "C" {
std::shared_ptr<platform::Drawable>
__real__ZN8platform9DrawLayer12nextDrawableEv(platform::DrawLayer* layer);
void __real__ZN8platform17DrawCommandBuffer6commitEv(platform::DrawCommandBuffer* buffer);
void __real__ZN8platform17DrawCommandBuffer18waitUntilScheduledEv(
    platform::DrawCommandBuffer* buffer);

std::shared_ptr<platform::Drawable>
__wrap__ZN8platform9DrawLayer12nextDrawableEv(platform::DrawLayer* layer) {
    std::shared_ptr<platform::Drawable> drawable =
        __real__ZN8platform9DrawLayer12nextDrawableEv(layer);
    stepTaken("drawable");
    return drawable;
}

void __wrap__ZN8platform17DrawCommandBuffer6commitEv(platform::DrawCommandBuffer* buffer) {
    __real__ZN8platform17DrawCommandBuffer6commitEv(buffer);
    stepTaken("commit");
}

void __wrap__ZN8platform17DrawCommandBuffer18waitUntilScheduledEv(
    platform::DrawCommandBuffer* buffer) {
    __real__ZN8platform17DrawCommandBuffer18waitUntilScheduledEv(buffer);
    stepTaken("scheduled");
}
}

namespace {

class RenderTaskCancelTest : public RenderTaskTest {
protected:
    void SetUp() override {
        RenderTaskTest::SetUp();
        steps.events.clear();
    }
    void TearDown() override {
        cancelledTask = nullptr;
        cancelAfter = nullptr;
        RenderTaskTest::TearDown();
    }
};

} // namespace

TEST_F(RenderTaskCancelTest, ACancelledTaskStopsAtTheCheckAfterEachStage) {
    struct Case {
        const char* cancelledAfter; // none: not cancelled
        std::vector<std::string> steps;
        bool presented;
    };
    const Case cases[] = {
        {nullptr, {"drawable", "commit", "scheduled"}, true},
        {"drawable", {"drawable"}, false},
        {"commit", {"drawable", "commit"}, false},
        {"scheduled", {"drawable", "commit", "scheduled"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cancelledAfter ? c.cancelledAfter : "not cancelled");
        steps.events.clear();
        const quint64 presentedBefore = layer->presentedCount();
        std::atomic<int> finished{0};
        const auto render = task(finished);
        cancelledTask = render.get();
        cancelAfter = c.cancelledAfter;

        queue.addOperation(render);
        queue.waitUntilAllOperationsAreFinished();
        // A presentation is queued on the main queue before the task ends;
        // once a block queued after it has run, it has run too.
        bool drained = false;
        platform::dispatch::postMain([&drained] { drained = true; });
        ASSERT_TRUE(spinUntil([&] { return drained; }));

        EXPECT_EQ(finished, 1);
        EXPECT_EQ(render->isCancelled(), c.cancelledAfter != nullptr);
        EXPECT_EQ(steps.get(), c.steps);
        EXPECT_EQ(layer->presentedCount() - presentedBefore, c.presented ? 1u : 0u);
        cancelledTask = nullptr;
    }
    EXPECT_EQ(layer->contents().pixel(4, 3), QColor(Qt::red).rgb());
}
