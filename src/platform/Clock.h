// Time as the camera bridge sees it: now, sleep, and starting background
// blocks. The program uses the real clock; tests use VirtualClock, in which
// sleeps take no real time and blocks run one at a time in a fixed order.
//
// Sleeps can be ended early: a sleep made with a SleepInterruption returns
// as soon as that interruption is raised, and InterruptibleClock is a clock
// whose every sleep is made that way, so that the code sleeping on it (the
// bridge and the device object it drives) wakes at once when the program
// closes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

// Ends sleeps early: once raised, every sleep made with it returns at once,
// also those already under way. It stays raised. Thread-safe.
class SleepInterruption {
public:
    void raise();
    bool isRaised() const;

    // For clocks. Waits until `deadline` by the steady clock or until the
    // interruption is raised; true when it was raised.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    // For clocks that suspend sleepers by other means: `wake` is called once
    // when the interruption is raised, on the raising thread. It must not
    // call back into the interruption. Answers an id for removeWaker, or 0
    // (and never calls `wake`) when the interruption is already raised.
    std::uint64_t addWaker(std::function<void()> wake);
    // After this returns, the waker is not called (any more).
    void removeWaker(std::uint64_t id);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
    std::uint64_t lastId_ = 0;
    std::map<std::uint64_t, std::function<void()>> wakers_;
};

class Clock {
public:
    // The longest pause a sleep makes: one day. Longer pauses (+infinity
    // included) are cut to it, so that no sleep of the bridge waits for
    // ever and every length converts safely to a duration.
    static constexpr double maxSleep = 24.0 * 60.0 * 60.0;

    // The pause a sleep of `seconds` makes: 0 for zero, negative and NaN
    // lengths, at most maxSleep.
    static double pauseLength(double seconds);

    virtual ~Clock() = default;
    // Seconds since an arbitrary start.
    virtual double now() = 0;
    // Suspends the calling thread for pauseLength(seconds) (no pause for 0).
    virtual void sleep(double seconds) = 0;
    // The same pause, ended early when `interruption` is raised (at once
    // when it already is). True when the whole pause passed. By default a
    // plain sleep() unless the interruption is raised before it begins;
    // the real clock and VirtualClock end it the moment it is raised.
    virtual bool interruptibleSleep(double seconds, SleepInterruption& interruption);
    // Starts the block on the global concurrent queue.
    virtual void async(std::function<void()> block) = 0;
    // Runs the block on the main thread after the given number of seconds
    // (<= 0: after the blocks already queued there). By default a delayed
    // post of the main queue (dispatch::postMainAfter).
    virtual void postMainAfter(double seconds, std::function<void()> block);
    // For a thread that waits for blocks of this clock by other means than
    // sleeping on it (a condition variable, a poll): lets those blocks make
    // progress. Blocks of the real clock run by themselves, so by default
    // this does nothing; VirtualClock runs the blocks that can run without
    // moving time.
    virtual void letBlocksRun() {}
    // True once the sleeps of this clock have been ended for good (see
    // InterruptibleClock); a plain clock is never interrupted.
    virtual bool isInterrupted() const { return false; }
};

// The real clock: steady time, thread sleeps, dispatch::async. A sleep lasts
// at least its length by the steady clock.
Clock& realClock();

// A clock over another one whose sleeps end at once after interrupt(): the
// sleeps under way wake and every later sleep returns without pausing.
// Everything else (time, blocks, delayed posts) is the other clock's, which
// must outlive this one.
class InterruptibleClock final : public Clock {
public:
    explicit InterruptibleClock(Clock& base) : base_(base) {}

    double now() override { return base_.now(); }
    void sleep(double seconds) override { base_.interruptibleSleep(seconds, interruption_); }
    // Ends at once on `interruption` as well as on interrupt().
    bool interruptibleSleep(double seconds, SleepInterruption& interruption) override;
    void async(std::function<void()> block) override { base_.async(std::move(block)); }
    void postMainAfter(double seconds, std::function<void()> block) override {
        base_.postMainAfter(seconds, std::move(block));
    }
    void letBlocksRun() override { base_.letBlocksRun(); }

    // Wakes the sleeps under way and makes later ones return at once, for
    // good. Any thread.
    void interrupt() { interruption_.raise(); }
    bool isInterrupted() const override { return interruption_.isRaised(); }
    Clock& base() const { return base_; }

private:
    Clock& base_;
    SleepInterruption interruption_;
};

} // namespace platform
