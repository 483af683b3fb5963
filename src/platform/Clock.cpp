#include "platform/Clock.h"

#include "platform/Dispatch.h"

#include <chrono>
#include <thread>

namespace platform {

double Clock::pauseLength(double seconds) {
    if (!(seconds > 0)) {
        return 0; // zero, negative or NaN
    }
    return seconds < maxSleep ? seconds : maxSleep;
}

// ---------------------------------------------------------------------------
// SleepInterruption

void SleepInterruption::raise() {
    std::lock_guard lock(mutex_);
    if (raised_) {
        return;
    }
    raised_ = true;
    // Called under the lock, so that a sleeper that removes its waker
    // afterwards knows it is no longer in use.
    for (auto& [id, wake] : wakers_) {
        wake();
    }
    wakers_.clear();
    cv_.notify_all();
}

bool SleepInterruption::isRaised() const {
    std::lock_guard lock(mutex_);
    return raised_;
}

bool SleepInterruption::waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // Waited for again after an early wake-up, so an uninterrupted pause is
    // never shorter than asked.
    while (!raised_ && std::chrono::steady_clock::now() < deadline) {
        cv_.wait_until(lock, deadline);
    }
    return raised_;
}

std::uint64_t SleepInterruption::addWaker(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    if (raised_) {
        return 0;
    }
    wakers_.emplace(++lastId_, std::move(wake));
    return lastId_;
}

void SleepInterruption::removeWaker(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    wakers_.erase(id);
}

// ---------------------------------------------------------------------------
// Clock

bool Clock::interruptibleSleep(double seconds, SleepInterruption& interruption) {
    if (interruption.isRaised()) {
        return false;
    }
    sleep(seconds);
    return !interruption.isRaised();
}

bool InterruptibleClock::interruptibleSleep(double seconds, SleepInterruption& interruption) {
    // One interruption that either of the two raises.
    SleepInterruption either;
    const std::uint64_t mine = interruption_.addWaker([&either] { either.raise(); });
    const std::uint64_t theirs = interruption.addWaker([&either] { either.raise(); });
    if (mine == 0 || theirs == 0) {
        either.raise();
    }
    const bool whole = base_.interruptibleSleep(seconds, either);
    interruption_.removeWaker(mine);
    interruption.removeWaker(theirs);
    return whole;
}

void Clock::postMainAfter(double seconds, std::function<void()> block) {
    dispatch::postMainAfter(seconds, std::move(block));
}

namespace {

class RealClock final : public Clock {
public:
    double now() override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }

    void sleep(double seconds) override {
        const double length = pauseLength(seconds);
        if (length == 0) {
            return;
        }
        const auto end = deadline(length);
        // Waited for again after an early wake-up, so the pause is never
        // shorter than asked.
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_until(end);
        }
    }

    bool interruptibleSleep(double seconds, SleepInterruption& interruption) override {
        const double length = pauseLength(seconds);
        if (length == 0) {
            return !interruption.isRaised();
        }
        return !interruption.waitUntil(deadline(length));
    }

    void async(std::function<void()> block) override { dispatch::async(std::move(block)); }

private:
    // Now plus the length, rounded up to the steady clock's resolution.
    static std::chrono::steady_clock::time_point deadline(double length) {
        using namespace std::chrono;
        return steady_clock::now() + ceil<steady_clock::duration>(duration<double>(length));
    }
};

} // namespace

Clock& realClock() {
    // Never destroyed: background blocks may still use it while the process ends.
    static RealClock* clock = new RealClock;
    return *clock;
}

} // namespace platform
