// Pauses against deadlines: on time they are exactly their lengths; a late
// wake-up or time spent between pauses is taken out of the pauses after it,
// each keeping at least half its length; time told with elapse() is not.
#include "platform/PauseSchedule.h"
#include "platform/VirtualClock.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

using platform::PauseSchedule;

namespace {

// A clock whose sleeps take what is asked plus a lateness given per sleep,
// and whose time the test can move as if the sequence were working.
class LateClock : public platform::Clock {
public:
    double now() override { return now_; }
    void sleep(double seconds) override {
        asked.push_back(seconds);
        double late = 0;
        if (!lateness.empty()) {
            late = lateness.front();
            lateness.pop_front();
        }
        now_ += pauseLength(seconds) + late;
    }
    void async(std::function<void()> block) override { block(); }
    void work(double seconds) { now_ += seconds; }

    std::vector<double> asked;
    std::deque<double> lateness;

private:
    double now_ = 100.0;
};

} // namespace

TEST(PauseSchedule, OnTimeEveryPauseIsItsLengthAsGiven) {
    LateClock clock;
    PauseSchedule schedule(clock);
    const std::vector<double> pauses = {1.0, 0.035, 0.5, -1.0, 0.0, 0.25};
    for (double p : pauses) {
        schedule.pause(p);
    }
    // Asked as given, also the lengths that make no pause.
    EXPECT_EQ(clock.asked, pauses);
    EXPECT_DOUBLE_EQ(clock.now(), 100.0 + 1.0 + 0.035 + 0.5 + 0.25);
    EXPECT_EQ(schedule.lag(), 0.0);
}

TEST(PauseSchedule, ALateWakeUpIsTakenOutOfThePausesAfterIt) {
    struct Case {
        const char* name;
        double late;                  // of the first pause
        std::vector<double> expected; // the three pauses after it
    };
    const Case cases[] = {
        {"absorbed by the next pause", 0.2, {0.8, 1.0, 1.0}},
        // Each pause keeps half its length; the rest goes to the next ones.
        {"spread over several pauses", 1.2, {0.5, 0.5, 0.8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LateClock clock;
        clock.lateness = {c.late};
        PauseSchedule schedule(clock);
        schedule.pause(1.0);
        for (int i = 0; i < 3; ++i) {
            schedule.pause(1.0);
        }
        ASSERT_EQ(clock.asked.size(), 4u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(clock.asked[i + 1], c.expected[i], 1e-9) << i;
        }
        // The sequence ends at its deadline: four pauses after its start.
        EXPECT_NEAR(clock.now(), 104.0, 1e-9);
    }
}

TEST(PauseSchedule, TimeBetweenPausesIsTakenOutUnlessTold) {
    LateClock clock;
    PauseSchedule schedule(clock);
    schedule.pause(1.0);
    clock.work(0.1); // calls to the camera
    schedule.pause(1.0);
    EXPECT_NEAR(clock.asked.back(), 0.9, 1e-9);

    clock.work(2.0); // a wait for the camera, told to the schedule
    schedule.elapse(2.0);
    schedule.pause(0.5);
    EXPECT_EQ(clock.asked.back(), 0.5);
    EXPECT_NEAR(clock.now(), 100.0 + 1.0 + 0.1 + 0.9 + 2.0 + 0.5, 1e-9);
}

TEST(PauseSchedule, AnEarlyEndDoesNotLengthenLaterPauses) {
    LateClock clock;
    PauseSchedule schedule(clock);
    // Told of a pause the sequence did not make (it ended early).
    schedule.elapse(5.0);
    schedule.pause(1.0);
    EXPECT_EQ(clock.asked.back(), 1.0);
    clock.lateness = {0.3};
    schedule.pause(1.0);
    schedule.pause(1.0);
    // Ahead is forgotten, late is made up.
    EXPECT_NEAR(clock.asked.back(), 0.7, 1e-9);
}

TEST(PauseSchedule, InVirtualTimeTheClockSeesExactlyThePauses) {
    platform::VirtualClock clock;
    std::vector<double> seen;
    clock.setSleepObserver([&seen](double, double length) { seen.push_back(length); });
    clock.async([&clock] {
        PauseSchedule schedule(clock);
        for (double p : {1.0, 0.035, 0.1, 0.3, 2.0, 0.035, 0.7}) {
            schedule.pause(p);
            schedule.elapse(0.035); // as after a shot's hold
            clock.sleep(0.035);
        }
    });
    clock.runUntilIdle();
    const std::vector<double> expected = {1.0,   0.035, 0.035, 0.035, 0.1,   0.035, 0.3,
                                          0.035, 2.0,   0.035, 0.035, 0.035, 0.7,   0.035};
    EXPECT_EQ(seen, expected);
}
