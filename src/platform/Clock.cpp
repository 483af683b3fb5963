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

namespace {

class RealClock final : public Clock {
public:
    double now() override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }

    void sleep(double seconds) override {
        using namespace std::chrono;
        const double length = pauseLength(seconds);
        if (length == 0) {
            return;
        }
        // Rounded up, and waited for again after an early wake-up, so the
        // pause is never shorter than asked.
        const auto deadline =
            steady_clock::now() + ceil<steady_clock::duration>(duration<double>(length));
        while (steady_clock::now() < deadline) {
            std::this_thread::sleep_until(deadline);
        }
    }

    void async(std::function<void()> block) override { dispatch::async(std::move(block)); }
};

} // namespace

void Clock::postMainAfter(double seconds, std::function<void()> block) {
    dispatch::postMainAfter(seconds, std::move(block));
}

Clock& realClock() {
    // Never destroyed: background blocks may still use it while the process ends.
    static RealClock* clock = new RealClock;
    return *clock;
}

} // namespace platform
