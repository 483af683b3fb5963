// Time as the camera bridge sees it: now, sleep, and starting background
// blocks. The program uses the real clock; tests use VirtualClock, in which
// sleeps take no real time and blocks run one at a time in a fixed order.
#pragma once

#include <functional>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary start.
    virtual double now() = 0;
    // Suspends the calling thread for the given number of seconds (<= 0: no pause).
    virtual void sleep(double seconds) = 0;
    // Starts the block on the global concurrent queue.
    virtual void async(std::function<void()> block) = 0;
    // Runs the block on the main thread after the given number of seconds
    // (<= 0: after the blocks already queued there). By default a delayed
    // post of the main queue (dispatch::postMainAfter).
    virtual void postMainAfter(double seconds, std::function<void()> block);
};

// The real clock: steady time, thread sleeps, dispatch::async.
Clock& realClock();

} // namespace platform
