// Sleep lengths of the real and the virtual clock: what zero, negative,
// NaN, huge and infinite pauses mean, and that a real sleep really waits.
#include "platform/Clock.h"
#include "platform/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using platform::Clock;
using platform::VirtualClock;

namespace {

// Used with both signs: minus infinity must pause nothing and plus infinity must pause the longest
// allowed time.
constexpr double inf = std::numeric_limits<double>::infinity();
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// A length handed to pauseLength and the pause it must return.
struct LengthCase {
    double asked;
    double pause;
};

} // namespace

TEST(ClockPauseLength, NothingForNonPositiveAndNaNAtMostADay) {
    // The cap is exactly one day in seconds, the length every over-long case below is expected to
    // clamp to.
    EXPECT_EQ(Clock::maxSleep, 86400.0);
    // Zero, negative zero, negatives, minus infinity and NaN all pause nothing; the smallest
    // positive double is kept as it is; anything above a day, whether finite or infinite, becomes
    // exactly a day.
    const std::vector<LengthCase> cases = {
        {0, 0},
        {-0.0, 0},
        {-5, 0},
        {-inf, 0},
        {notANumber, 0},
        {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::denorm_min()},
        {0.035, 0.035},
        {3600, 3600},
        {Clock::maxSleep, Clock::maxSleep},
        {Clock::maxSleep + 1, Clock::maxSleep},
        {9.2e18, Clock::maxSleep},
        {1e19, Clock::maxSleep},
        {1e300, Clock::maxSleep},
        {inf, Clock::maxSleep},
    };
    for (const auto& c : cases) {
        // Streaming the asked length names the failing case, which the expected value alone would
        // not tell apart.
        EXPECT_EQ(Clock::pauseLength(c.asked), c.pause) << c.asked;
    }
}

TEST(RealClock, ASleepLastsAtLeastItsLengthByTheSteadyClock) {
    Clock& clock = platform::realClock();
    for (const double seconds : {0.05, 0.0105, 0.001}) {
        const auto start = std::chrono::steady_clock::now();
        clock.sleep(seconds);
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
        // Only a lower bound is checked, because a loaded machine may oversleep but the sleep must
        // never return early.
        EXPECT_GE(waited.count(), seconds);
    }
}

TEST(RealClock, HugeAndInfinitePausesStillWait) {
    // Such pauses last a day: after a moment each sleeper is still asleep
    // (they are left to sleep; the process ends them).
    Clock& clock = platform::realClock();
    // Shared pointers because the threads are detached: each flag stays alive for its sleeper
    // after this vector is gone.
    std::vector<std::shared_ptr<std::atomic<bool>>> woke;
    for (const double seconds : {inf, 1e19, 1e18}) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        woke.push_back(flag);
        std::thread([&clock, flag, seconds] {
            clock.sleep(seconds);
            flag->store(true);
        }).detach();
    }
    // 200 ms is far below a day, so any flag already set means an over-long length was not clamped
    // to a day and slept too briefly.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (std::size_t i = 0; i < woke.size(); ++i) {
        EXPECT_FALSE(woke[i]->load()) << i;
    }
}

TEST(VirtualClock, NonFiniteNegativeAndHugeSleepsInABlock) {
    VirtualClock clock;
    std::mutex mutex;
    std::vector<double> times;
    std::vector<double> observed;
    // The first argument is ignored; the second is the length as it was asked for, before
    // clamping.
    clock.setSleepObserver([&](double, double seconds) {
        std::lock_guard lock(mutex);
        observed.push_back(seconds);
    });
    clock.async([&] {
        const auto mark = [&] {
            std::lock_guard lock(mutex);
            times.push_back(clock.now());
        };
        // NaN and minus infinity advance virtual time by nothing, giving the first two marks of 0.
        clock.sleep(notANumber);
        mark();
        clock.sleep(-inf);
        mark();
        // Infinity, 1e19, 1e18 and a day plus half a second each clamp to exactly one day, so the
        // marks climb 1, 2, 3 and 4 days.
        clock.sleep(inf);
        mark();
        clock.sleep(1e19);
        mark();
        clock.sleep(1e18);
        mark();
        clock.sleep(Clock::maxSleep + 0.5);
        mark();
    });
    // Relied on to have carried the block through all six sleeps before the checks below.
    clock.runUntilIdle();
    const double day = Clock::maxSleep;
    EXPECT_EQ(times, (std::vector<double>{0, 0, day, 2 * day, 3 * day, 4 * day}));
    // The observer sees the lengths as they were asked for.
    ASSERT_EQ(observed.size(), 6u);
    // NaN is tested with isnan because it compares unequal even to itself.
    EXPECT_TRUE(std::isnan(observed[0]));
    EXPECT_EQ(observed[2], inf);
    EXPECT_EQ(observed[3], 1e19);
}

TEST(VirtualClock, NonFiniteNegativeAndHugeSleepsOnTheTestThread) {
    VirtualClock clock;
    std::atomic<int> wakes{0};
    clock.async([&] {
        clock.sleep(10);
        ++wakes;
    });
    // Sleeping on the test thread itself moves virtual time; NaN and -1 move it by nothing, so the
    // block asleep until 10 is not woken.
    clock.sleep(notANumber);
    clock.sleep(-1);
    EXPECT_EQ(clock.now(), 0);
    EXPECT_EQ(wakes.load(), 0);
    // Infinity becomes one day, which passes 10, so the waiting block wakes exactly once.
    clock.sleep(inf);
    EXPECT_EQ(clock.now(), Clock::maxSleep);
    EXPECT_EQ(wakes.load(), 1);
    clock.sleep(1e19);
    EXPECT_EQ(clock.now(), 2 * Clock::maxSleep);
}
