// Time as the camera bridge sees it: now, sleep, and starting background
// blocks. The program uses the real clock; tests use VirtualClock, in which
// sleeps take no real time and blocks run one at a time in a fixed order.
#pragma once

#include <functional>

namespace platform {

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
    // Starts the block on the global concurrent queue.
    virtual void async(std::function<void()> block) = 0;
    // Runs the block on the main thread after the given number of seconds
    // (<= 0: after the blocks already queued there). By default a delayed
    // post of the main queue (dispatch::postMainAfter).
    virtual void postMainAfter(double seconds, std::function<void()> block);
};

// The real clock: steady time, thread sleeps, dispatch::async. A sleep lasts
// at least its length by the steady clock.
Clock& realClock();

} // namespace platform
