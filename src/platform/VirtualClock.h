// A clock for tests: virtual time advanced only by the test, and blocks
// started with async() run as cooperative threads, one at a time, in a fixed
// order, so that a run of concurrent sequences is the same on every run.
//
// Rules:
// - A block started with async() waits until the test drives the clock.
// - Exactly one managed block runs at a time; it runs until it sleeps or
//   ends. Then the next runnable block runs (first come, first served).
// - When no block can run, time jumps to the earliest wake-up (ties in the
//   order the sleeps began) while the test is driving and the wake-up is not
//   beyond the driving limit.
// - A sleep on a thread that is not a managed block (the test's own thread)
//   drives the clock for that long.
#pragma once

#include "platform/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class VirtualClock : public Clock {
public:
    VirtualClock();
    ~VirtualClock() override; // drives until idle, then joins every block

    double now() override;
    void sleep(double seconds) override;
    void async(std::function<void()> block) override;

    // Runs blocks and advances time until no block is left.
    void runUntilIdle();
    // Runs blocks and advances time up to `time` (absolute), then stops with
    // now() == time; blocks still sleeping stay suspended.
    void runUntil(double time);
    void runFor(double seconds) { runUntil(now() + seconds); }

    // Number of managed blocks that have not ended.
    int activeBlocks();

    // Called for every sleep of a managed block, on that block's thread,
    // before it suspends: (time when the sleep starts, its length).
    void setSleepObserver(std::function<void(double start, double seconds)> observer);

private:
    struct Task;
    void schedule(std::unique_lock<std::mutex>& lock);
    void drive(double limit, bool untilIdle);
    Task* currentTask();

    std::mutex mutex_;
    std::condition_variable cv_;
    double now_ = 0;
    double limit_ = -1; // driving up to this time; < now_ when not driving
    bool driving_ = false;
    std::uint64_t sleepCounter_ = 0;
    Task* running_ = nullptr;
    std::deque<Task*> runnable_;
    std::vector<std::unique_ptr<Task>> tasks_;
    std::function<void(double, double)> sleepObserver_;
};

} // namespace platform
