// A clock for tests: virtual time advanced only by the test, and blocks
// started with async() run as cooperative threads, one at a time, in a fixed
// order, so that a run of concurrent sequences is the same on every run.
//
// Rules:
// - A block started with async() waits until the test drives the clock
//   (runUntilIdle, runUntil, runFor, or a sleep on the test's own thread).
// - Exactly one managed block runs at a time; it runs until it sleeps or
//   ends. Then the next runnable block runs (first come, first served). A
//   block started by a running block queues behind the blocks already
//   runnable.
// - When no block can run, time jumps to the earliest wake-up (ties in the
//   order the sleeps began) while the test is driving and the wake-up is not
//   beyond the driving limit. Every block due at that moment becomes
//   runnable at once, in that order.
// - Sleeps last Clock::pauseLength of their length, as on the real clock: a
//   sleep of zero, negative or NaN length in a managed block does not move
//   time and the block goes to the back of the runnable blocks (a yield); a
//   longer sleep than Clock::maxSleep (+infinity included) lasts maxSleep.
// - A sleep on a thread that is not a managed block (the test's own thread)
//   drives the clock for that long.
// - Managed blocks wait only through sleep(): a block that waits for another
//   managed block by any other means (a lock held across a sleep, a condition
//   variable, a join) never gets it to run. A block that waits in
//   dispatch::syncMain is served when the clock is driven on the main thread.
// - runUntilIdle (and the destructor) return only when every block has
//   ended: a block that loops for ever is driven with runUntil/runFor and
//   must be stopped (its flag cleared) before the clock is destroyed.
// - An interruptible sleep of a managed block whose interruption is raised
//   ends at once without moving time: the block becomes runnable (behind the
//   blocks runnable already) and its sleep answers false. One made after
//   the interruption was raised is a yield. The sleep observer sees both
//   kinds of sleep alike.
// - letBlocksRun on the test's thread runs the blocks that can run without
//   moving time (nothing when another thread is driving); in a managed block
//   it is a yield that the sleep observer does not see.
// - Driving from inside a managed block is refused (an error is logged); the
//   clock's other members may be called from any thread.
#pragma once

#include "platform/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace platform {

class VirtualClock : public Clock {
public:
    VirtualClock();
    ~VirtualClock() override; // drives until idle, then joins every block

    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    double now() override;
    void sleep(double seconds) override;
    bool interruptibleSleep(double seconds, SleepInterruption& interruption) override;
    void async(std::function<void()> block) override;
    // The block is posted to the main queue once virtual time has advanced
    // by `seconds`: a managed block sleeps that long and then posts it, so
    // the post keeps its place among the other blocks' wake-ups. The test
    // runs it by spinning the main thread's event loop.
    void postMainAfter(double seconds, std::function<void()> block) override;
    void letBlocksRun() override;

    // Runs blocks and advances time until no block is left.
    void runUntilIdle();
    // Runs blocks and advances time up to `time` (absolute), then stops with
    // now() == time; blocks still sleeping stay suspended. A time before
    // now() runs the blocks that can run without moving time.
    void runUntil(double time);
    void runFor(double seconds) { runUntil(now() + seconds); }

    // Number of managed blocks that have not ended.
    int activeBlocks();

    // Called for every sleep of a managed block, on that block's thread,
    // before it suspends: (time when the sleep starts, the length asked for).
    void setSleepObserver(std::function<void(double start, double seconds)> observer);

private:
    struct Task;
    // A sleep of either kind (`interruption` may be null); true when the
    // whole pause passed.
    bool pause(double requested, SleepInterruption* interruption);
    void schedule(std::unique_lock<std::mutex>& lock);
    // Drives up to `limit` (absolute, or relative to now() when `relative`),
    // or until no block is left when `untilIdle`.
    void drive(double limit, bool untilIdle, bool relative = false);
    void reap();
    void waitForRunning(std::unique_lock<std::mutex>& lock);
    void runTask(Task* task);
    void suspend(std::unique_lock<std::mutex>& lock, Task* task);
    Task* currentTask();

    std::mutex mutex_;
    std::condition_variable cv_;
    double now_ = 0;
    double limit_ = -1; // driving up to this time; < now_ when not driving
    bool driving_ = false;
    std::uint64_t sleepCounter_ = 0;
    Task* running_ = nullptr;
    std::deque<Task*> runnable_;
    // Sleeping blocks by (wake-up time, order the sleep began).
    std::set<std::tuple<double, std::uint64_t, Task*>> sleeping_;
    std::vector<std::unique_ptr<Task>> tasks_;
    int active_ = 0;
    int ended_ = 0; // ended blocks whose threads are not joined yet
    std::function<void(double, double)> sleepObserver_;
};

} // namespace platform
