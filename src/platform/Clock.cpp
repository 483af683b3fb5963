#include "platform/Clock.h"

#include "platform/Dispatch.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace platform {
namespace {

class RealClock final : public Clock {
public:
    double now() override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }

    void sleep(double seconds) override {
        if (!(seconds > 0) || std::isinf(seconds)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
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
