#include "platform/PauseSchedule.h"

#include <algorithm>

namespace platform {
namespace {

// Differences below this are rounding of the clock's time, not lateness.
constexpr double kOnTime = 1e-6;
// The part of a pause that catching up never takes.
constexpr double kKept = 0.5;

} // namespace

PauseSchedule::PauseSchedule(Clock& clock) : clock_(clock), deadline_(clock.now()) {}

void PauseSchedule::pause(double seconds) {
    const double length = Clock::pauseLength(seconds);
    const double now = clock_.now();
    const double behind = now - deadline_;
    if (!(behind > kOnTime)) {
        // On time, or ahead after a pause that ended early: a plain pause,
        // and the deadlines start again from now.
        deadline_ = now + length;
        clock_.sleep(seconds);
        return;
    }
    deadline_ += length;
    const double shortened = std::max(length - behind, length * kKept);
    clock_.sleep(shortened);
}

void PauseSchedule::elapse(double seconds) {
    deadline_ += Clock::pauseLength(seconds);
}

double PauseSchedule::lag() {
    return std::max(0.0, clock_.now() - deadline_);
}

} // namespace platform
