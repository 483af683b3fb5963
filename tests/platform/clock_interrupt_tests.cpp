// Sleeps that end early: an interruption raised while a sleep runs wakes it
// on the real clock and on the virtual clock, later sleeps return at once,
// and a sleep nobody interrupts is the plain sleep it always was.
#include "platform/Clock.h"
#include "platform/VirtualClock.h"

#include <QString>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using platform::Clock;
using platform::InterruptibleClock;
using platform::SleepInterruption;
using platform::VirtualClock;

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// A sleep that ends "at once" after its interruption takes a loaded machine
// up to a few seconds; far less than the 30 s the sleeps below ask for.
constexpr double kAtOnce = 15.0;

// What blocks did, with the virtual time they did it at.
class Trace {
public:
    explicit Trace(Clock& clock) : clock_(clock) {}
    void add(const QString& what) {
        std::lock_guard lock(mutex_);
        events_.push_back(what + QStringLiteral("@") + QString::number(clock_.now()));
    }
    std::vector<QString> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    Clock& clock_;
    std::mutex mutex_;
    std::vector<QString> events_;
};

} // namespace

// --- real clock -----------------------------------------------------------------

TEST(RealClockInterruption, ALongSleepOnSeveralThreadsEndsWhenRaised) {
    Clock& clock = platform::realClock();
    SleepInterruption interruption;
    std::atomic<int> woken{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 3; ++i) {
        sleepers.emplace_back([&] {
            if (!clock.interruptibleSleep(30, interruption)) {
                ++woken;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto raised = SteadyClock::now();
    interruption.raise();
    for (std::thread& t : sleepers) {
        t.join();
    }
    EXPECT_EQ(woken.load(), 3);
    EXPECT_LT(secondsSince(raised), kAtOnce); // nowhere near the 30 s asked for
    EXPECT_TRUE(interruption.isRaised());
}

TEST(RealClockInterruption, SleepsAfterTheRaiseReturnAtOnceAndOthersLastTheirLength) {
    Clock& clock = platform::realClock();
    SleepInterruption untouched;
    auto start = SteadyClock::now();
    EXPECT_TRUE(clock.interruptibleSleep(0.02, untouched));
    EXPECT_GE(secondsSince(start), 0.02);

    SleepInterruption raised;
    raised.raise();
    start = SteadyClock::now();
    EXPECT_FALSE(clock.interruptibleSleep(30, raised));
    EXPECT_FALSE(clock.interruptibleSleep(0, raised));
    EXPECT_LT(secondsSince(start), kAtOnce);
}

TEST(InterruptibleClock, WakesItsOwnSleepsOnlyAndPassesTheRestOn) {
    Clock& base = platform::realClock();
    InterruptibleClock clock(base);
    EXPECT_EQ(&clock.base(), &base);
    EXPECT_NEAR(clock.now(), base.now(), 1.0);

    std::atomic<bool> blockRan{false};
    std::atomic<bool> sleeping{false};
    std::atomic<bool> returned{false};
    clock.async([&] {
        blockRan = true;
        sleeping = true;
        clock.sleep(30);
        returned = true;
    });
    const auto start = SteadyClock::now();
    while (!sleeping && secondsSince(start) < 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(blockRan);
    EXPECT_FALSE(clock.isInterrupted());
    const auto interrupted = SteadyClock::now();
    clock.interrupt();
    while (!returned && secondsSince(interrupted) < 25) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(returned);
    EXPECT_LT(secondsSince(interrupted), kAtOnce);
    EXPECT_TRUE(clock.isInterrupted());

    // Later sleeps of this clock return at once; the base clock still sleeps.
    auto later = SteadyClock::now();
    clock.sleep(30);
    EXPECT_LT(secondsSince(later), kAtOnce);
    later = SteadyClock::now();
    base.sleep(0.02);
    EXPECT_GE(secondsSince(later), 0.02);
}

// --- virtual clock --------------------------------------------------------------

TEST(VirtualClockInterruption, ARaisedSleepEndsAtTheMomentOfTheRaiseOthersSleepOn) {
    VirtualClock base;
    InterruptibleClock clock(base);
    Trace trace(base);
    std::vector<QString> sleeps;
    base.setSleepObserver([&](double start, double seconds) {
        sleeps.push_back(QString::number(seconds) + QStringLiteral("@") + QString::number(start));
    });
    SleepInterruption unraised;
    bool answer = false;
    clock.async([&] {
        trace.add("bulb open");
        answer = base.interruptibleSleep(100, unraised);
        trace.add("bulb closed");
    });
    base.runUntilIdle(); // the unraised interruption: the whole 100 s pass
    EXPECT_TRUE(answer);
    EXPECT_EQ(base.now(), 100);

    clock.async([&] {
        trace.add("shutter open");
        clock.sleep(100);
        trace.add("shutter closed");
        clock.sleep(100); // after the raise: at once
        trace.add("after");
    });
    base.async([&] {
        base.sleep(10); // a plain sleep of the same clock is not woken
        trace.add("plain");
    });
    base.runUntil(105);
    clock.interrupt();
    base.letBlocksRun();
    EXPECT_EQ(base.now(), 105);
    EXPECT_EQ(base.activeBlocks(), 1);
    base.runUntilIdle();
    EXPECT_EQ(trace.events(),
              (std::vector<QString>{"bulb open@0", "bulb closed@100", "shutter open@100",
                                    "shutter closed@105", "after@105", "plain@110"}));
    // The observer sees the interrupted sleeps as it sees the others.
    EXPECT_EQ(sleeps, (std::vector<QString>{"100@0", "100@100", "10@100", "100@105"}));
}

// A sleep of an interruptible clock made with an interruption of its own
// ends on either: that interruption, or the clock's end; a clock over
// another interruptible clock ends with the one below as well.
TEST(VirtualClockInterruption, AnInterruptibleSleepOfAnInterruptibleClockEndsOnEither) {
    const struct {
        const char* name;
        int raise; // 0 none, 1 the sleep's own, 2 the clock's, 3 the clock below
        double endsAt;
    } cases[] = {{"none", 0, 10}, {"its own", 1, 2}, {"the clock's", 2, 2}, {"below", 3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock base;
        InterruptibleClock below(base);
        InterruptibleClock clock(static_cast<Clock&>(below));
        SleepInterruption own;
        bool whole = false;
        double ended = -1;
        clock.async([&] {
            whole = clock.interruptibleSleep(10, own);
            ended = clock.now();
        });
        base.async([&] {
            base.sleep(2);
            if (c.raise == 1) {
                own.raise();
            } else if (c.raise == 2) {
                clock.interrupt();
            } else if (c.raise == 3) {
                below.interrupt();
            }
        });
        base.runUntilIdle();
        EXPECT_EQ(ended, c.endsAt);
        EXPECT_EQ(whole, c.raise == 0);
        // Neither interruption was raised by the other.
        EXPECT_EQ(own.isRaised(), c.raise == 1);
        EXPECT_EQ(clock.isInterrupted(), c.raise == 2);
    }
}

TEST(VirtualClockInterruption, ARaiseFromABlockWakesTheOthersInOrder) {
    VirtualClock base;
    SleepInterruption interruption;
    Trace trace(base);
    std::vector<bool> answers(2);
    for (int i = 0; i < 2; ++i) {
        base.async([&, i] {
            answers[i] = base.interruptibleSleep(50 + i, interruption);
            trace.add(QStringLiteral("woken %1").arg(i));
        });
    }
    base.async([&] {
        base.sleep(2);
        trace.add("raise");
        interruption.raise();
        base.sleep(1);
        trace.add("raiser done");
    });
    base.runUntilIdle();
    EXPECT_EQ(trace.events(),
              (std::vector<QString>{"raise@2", "woken 0@2", "woken 1@2", "raiser done@3"}));
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
}

TEST(VirtualClockInterruption, LetBlocksRunRunsWhatCanRunWithoutMovingTimeOrYields) {
    VirtualClock clock;
    Trace trace(clock);
    clock.async([&] {
        trace.add("a1");
        clock.letBlocksRun(); // inside a block: a yield
        trace.add("a2");
    });
    clock.async([&] {
        trace.add("b");
        clock.sleep(5);
        trace.add("b late");
    });
    clock.letBlocksRun(); // on the test's thread: runs without moving time
    EXPECT_EQ(trace.events(), (std::vector<QString>{"a1@0", "b@0", "a2@0"}));
    EXPECT_EQ(clock.now(), 0);
    EXPECT_EQ(clock.activeBlocks(), 1);
    clock.runUntilIdle();
    EXPECT_EQ(clock.now(), 5);
}

TEST(VirtualClockInterruption, SleepsOfTheTestThreadDriveUnlessRaised) {
    VirtualClock clock;
    SleepInterruption interruption;
    EXPECT_TRUE(clock.interruptibleSleep(3, interruption));
    EXPECT_EQ(clock.now(), 3);
    interruption.raise();
    EXPECT_FALSE(clock.interruptibleSleep(3, interruption));
    EXPECT_EQ(clock.now(), 3);
}
