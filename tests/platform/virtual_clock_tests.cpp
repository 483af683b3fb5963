/*
 * Exercises VirtualClock, which queues blocks passed to async and runs them only while something
 * drives the clock: runUntilIdle, runUntil, runFor, sleep called on the test's thread, or the
 * destructor. Blocks run one at a time. A block that sleeps hands control back, and the clock
 * jumps its virtual time straight to the next wake-up. Wake-ups due at the same moment run in the
 * order their sleeps began. Trace stamps each event with clock.now() under a mutex, so blocks can
 * append from whatever thread runs them while the test reads the result afterwards.
 */
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/VirtualClock.h"

#include <QCoreApplication>
#include <QString>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

using platform::VirtualClock;

namespace {

// Times are compared with plain ==, so the expected times in these tests are values such as 0.5 or
// 3 that sums of the sleeps reach exactly.
struct Event {
    QString what;
    double time;
    bool operator==(const Event& o) const { return what == o.what && time == o.time; }
};

// Lets gtest print a mismatching Event as label@time instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << e.what.toStdString() << "@" << e.time;
}

// A trace of what the blocks did and when, in virtual time.
class Trace {
public:
    // Holds a reference only, so the clock must outlive the trace; each test declares the clock
    // first.
    explicit Trace(VirtualClock& clock) : clock_(clock) {}
    // The time is read when add is called, so an event records the virtual time at which the block
    // reached it.
    void add(const QString& what) {
        std::lock_guard lock(mutex_);
        events_.push_back({what, clock_.now()});
    }
    // Returns a copy taken under the lock, so the caller can compare it while blocks may still be
    // appending.
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    VirtualClock& clock_;
    std::mutex mutex_;
    std::vector<Event> events_;
};

} // namespace

// async only queues the block, so nothing runs until runUntilIdle. The block never sleeps, so time
// stays at 0.
TEST(VirtualClock, BlocksWaitUntilTheTestDrives) {
    VirtualClock clock;
    std::atomic<bool> ran{false};
    clock.async([&] { ran = true; });
    EXPECT_EQ(clock.activeBlocks(), 1);
    EXPECT_FALSE(ran);
    clock.runUntilIdle();
    EXPECT_TRUE(ran);
    EXPECT_EQ(clock.activeBlocks(), 0);
    EXPECT_EQ(clock.now(), 0);
}

// The capture sleeps from 0 to 3. The countdown sleeps at 0, 1 and 2, and so wakes at 1, 2 and 3.
TEST(VirtualClock, LongSleepBesideACountdownInterleavesExactly) {
    VirtualClock clock;
    Trace trace(clock);
    clock.async([&] {
        trace.add("capture start");
        clock.sleep(3);
        trace.add("capture end");
    });
    clock.async([&] {
        for (int left = 3; left > 0; --left) {
            trace.add(QStringLiteral("countdown %1").arg(left));
            clock.sleep(1);
        }
        trace.add("countdown end");
    });
    clock.runUntilIdle();
    // At 3 s both wake; the capture's sleep began first, so it goes first.
    EXPECT_EQ(trace.events(), (std::vector<Event>{{"capture start", 0},
                                                  {"countdown 3", 0},
                                                  {"countdown 2", 1},
                                                  {"countdown 1", 2},
                                                  {"capture end", 3},
                                                  {"countdown end", 3}}));
    EXPECT_EQ(clock.now(), 3);
}

TEST(VirtualClock, TiesWakeInTheOrderTheSleepsBegan) {
    VirtualClock clock;
    Trace trace(clock);
    // "late" starts its 2 s sleep at 1 s, "early" its 1 s sleep at 2 s:
    // both wake at 3 s, "late" first because its sleep began first.
    clock.async([&] {
        // Trace: "late" sleeps 0→1, then 1→3. "early" sleeps 0→2, then 2→3.
        clock.sleep(1);
        clock.sleep(2);
        trace.add("late");
    });
    clock.async([&] {
        clock.sleep(2);
        clock.sleep(1);
        trace.add("early");
    });
    clock.runUntilIdle();
    EXPECT_EQ(trace.events(), (std::vector<Event>{{"late", 3}, {"early", 3}}));
}

// A block queued by a running block goes to the back of the queue. C is queued after B, so B runs
// first. D is queued behind C, so it runs at 0 while C sleeps, and C resumes at 1.
TEST(VirtualClock, BlockStartedByABlockQueuesBehindTheRunnableOnes) {
    VirtualClock clock;
    Trace trace(clock);
    clock.async([&] {
        trace.add("A");
        clock.async([&] {
            trace.add("C");
            clock.async([&] { trace.add("D"); });
            clock.sleep(1);
            trace.add("C after sleep");
        });
        trace.add("A still running");
    });
    clock.async([&] { trace.add("B"); });
    clock.runUntilIdle();
    EXPECT_EQ(
        trace.events(),
        (std::vector<Event>{
            {"A", 0}, {"A still running", 0}, {"B", 0}, {"C", 0}, {"D", 0}, {"C after sleep", 1}}));
}

// The block ticks at 0, 1, 2, ... in 1 s steps. runUntil(3.5) runs the wake-ups at 1, 2 and 3,
// leaves the one at 4 pending, and still advances now to the limit.
TEST(VirtualClock, RunUntilStopsInTheMiddleAndLaterContinues) {
    VirtualClock clock;
    Trace trace(clock);
    clock.async([&] {
        for (int i = 0; i < 10; ++i) {
            trace.add(QStringLiteral("tick %1").arg(i));
            clock.sleep(1);
        }
        trace.add("done");
    });
    clock.runUntil(3.5);
    EXPECT_EQ(clock.now(), 3.5);
    EXPECT_EQ(trace.events().size(), 4u); // ticks at 0, 1, 2, 3
    EXPECT_EQ(clock.activeBlocks(), 1);

    // Runs the wake-ups at 4 and 5; the one at 5 equals the limit and is included.
    clock.runUntil(5); // a wake-up exactly at the limit runs
    EXPECT_EQ(clock.now(), 5);
    EXPECT_EQ(trace.events().back(), (Event{"tick 5", 5}));

    clock.runUntil(2); // never moves back
    EXPECT_EQ(clock.now(), 5);

    // runFor counts from the current 5, so the limit is 105. The block finishes at 10, and time
    // still advances to the full limit.
    clock.runFor(100);
    EXPECT_EQ(clock.now(), 105);
    EXPECT_EQ(trace.events().back(), (Event{"done", 10}));
    EXPECT_EQ(clock.activeBlocks(), 0);
}

// With no blocks, runUntil and runFor just set the time (7.25 + 0.75 = 8). runUntilIdle has no
// wake-up to jump to, so it leaves the time alone.
TEST(VirtualClock, RunUntilWithNothingToRunOnlyMovesTime) {
    VirtualClock clock;
    clock.runUntil(7.25);
    EXPECT_EQ(clock.now(), 7.25);
    clock.runFor(0.75);
    EXPECT_EQ(clock.now(), 8);
    clock.runUntilIdle();
    EXPECT_EQ(clock.now(), 8);
}

// sleep(0) and sleep(-1) put the block behind the other runnable block without advancing time.
// That gives the order a1, b1, a2, b2, a3. The observer still receives the raw requested length,
// including -1.
TEST(VirtualClock, ZeroAndNegativeSleepsYieldWithoutMovingTime) {
    VirtualClock clock;
    Trace trace(clock);
    std::vector<std::pair<double, double>> sleeps;
    clock.setSleepObserver(
        [&](double start, double seconds) { sleeps.emplace_back(start, seconds); });
    clock.async([&] {
        trace.add("a1");
        clock.sleep(0);
        trace.add("a2");
        clock.sleep(-1);
        trace.add("a3");
    });
    clock.async([&] {
        trace.add("b1");
        clock.sleep(0);
        trace.add("b2");
    });
    clock.runUntilIdle();
    EXPECT_EQ(trace.events(),
              (std::vector<Event>{{"a1", 0}, {"b1", 0}, {"a2", 0}, {"b2", 0}, {"a3", 0}}));
    EXPECT_EQ(clock.now(), 0);
    EXPECT_EQ(sleeps, (std::vector<std::pair<double, double>>{{0, 0}, {0, 0}, {0, -1}}));
}

// The observer gets each sleep's start time and length: 0, then 0 + 0.5, then 0.5 + 2 = 2.5. The
// last sleep ends at 2.5 + 0.25 = 2.75.
TEST(VirtualClock, SleepObserverSeesEverySleepWithItsStart) {
    VirtualClock clock;
    std::vector<std::pair<double, double>> sleeps;
    clock.setSleepObserver(
        [&](double start, double seconds) { sleeps.emplace_back(start, seconds); });
    clock.async([&] {
        clock.sleep(0.5);
        clock.sleep(2);
        clock.sleep(0.25);
    });
    clock.runUntilIdle();
    EXPECT_EQ(sleeps, (std::vector<std::pair<double, double>>{{0, 0.5}, {0.5, 2}, {2.5, 0.25}}));
    EXPECT_EQ(clock.now(), 2.75);
}

// A sleep on the test's own thread drives the clock for that long. sleep(2) runs the wake-up at 1,
// and the block then sleeps until 6. The later sleep(4) moves from 2 to 6, and the wake-up exactly
// at its end runs.
TEST(VirtualClock, SleepOnTheTestThreadDrivesTheClock) {
    VirtualClock clock;
    Trace trace(clock);
    clock.async([&] {
        clock.sleep(1);
        trace.add("woke");
        clock.sleep(5);
        trace.add("late");
    });
    clock.sleep(2);
    EXPECT_EQ(clock.now(), 2);
    EXPECT_EQ(trace.events(), (std::vector<Event>{{"woke", 1}}));
    clock.sleep(0); // runs nothing new, moves nothing
    EXPECT_EQ(clock.now(), 2);
    clock.sleep(4);
    EXPECT_EQ(trace.events().back(), (Event{"late", 6}));
}

TEST(VirtualClock, ManyBlocksWakeByTimeThenByStartOrder) {
    VirtualClock clock;
    // woke is unguarded; the overlap counter checks that no two blocks ever ran at once.
    std::vector<std::pair<double, int>> woke; // only one block runs at a time
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    const int n = 300;
    for (int i = 0; i < n; ++i) {
        // Each block takes running to 1 on entry and back to 0 on exit. Any count above 1 means
        // two blocks overlapped and is counted.
        clock.async([&, i] {
            if (++running > 1) {
                ++overlap;
            }
            --running;
            // i % 7 gives sleeps of 0, 0.5, … 3.0. For example, i = 8 sleeps 0.5 and wakes at 0.5
            // right after i = 1.
            clock.sleep((i % 7) * 0.5);
            if (++running > 1) {
                ++overlap;
            }
            woke.emplace_back(clock.now(), i);
            --running;
        });
    }
    clock.runUntilIdle();
    ASSERT_EQ(woke.size(), std::size_t(n));
    EXPECT_EQ(overlap.load(), 0);
    // Zero-length sleeps yield in start order and run before any time
    // passes; the others wake in wake-up order, ties in start order.
    std::vector<std::pair<double, int>> expected;
    // Expected order: group k holds every i ≡ k mod 7 in ascending start order, waking at k × 0.5.
    // The last group wakes at 3, which is where the clock ends.
    for (int k = 0; k < 7; ++k) {
        for (int i = k; i < n; i += 7) {
            expected.emplace_back(k * 0.5, i);
        }
    }
    EXPECT_EQ(woke, expected);
    EXPECT_EQ(clock.now(), 3);
}

// Four blocks each record five steps (20 events). Each also spawns one child at step 2, for 24 in
// total. Ten reruns must reproduce the trace exactly.
TEST(VirtualClock, TheSameScenarioGivesTheSameTraceEveryRun) {
    auto runOnce = [] {
        VirtualClock clock;
        Trace trace(clock);
        for (int b = 0; b < 4; ++b) {
            clock.async([&, b] {
                for (int step = 0; step < 5; ++step) {
                    trace.add(QStringLiteral("b%1 s%2").arg(b).arg(step));
                    if (step == 2) {
                        clock.async([&, b] { trace.add(QStringLiteral("child of b%1").arg(b)); });
                    }
                    // Sleep lengths cycle through 0, 0.1 and 0.2 by (b + step) % 3. Zero-length
                    // yields and equal wake-ups therefore both occur, so ordering ties must be
                    // resolved the same way each run.
                    clock.sleep(0.1 * ((b + step) % 3));
                }
            });
        }
        clock.runUntilIdle();
        return trace.events();
    };
    const auto first = runOnce();
    EXPECT_EQ(first.size(), 24u);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(runOnce(), first);
    }
}

// Nothing drives the clock explicitly. Leaving the scope destroys it, and the destructor must run
// both blocks through 120 s of virtual time before done is checked.
TEST(VirtualClock, DestructorDrivesUntilIdle) {
    std::atomic<bool> done{false};
    {
        VirtualClock clock;
        clock.async([&] {
            clock.sleep(60);
            clock.async([&] {
                clock.sleep(60);
                done = true;
            });
        });
    }
    EXPECT_TRUE(done);
}

// setSink returns the sink it replaced, and it is put back before the assertions so a failing
// check cannot leave the capturing sink installed. The block that throws at 1 produces one Error
// record with its message, and the other block still finishes at 2.
TEST(VirtualClock, AThrowingBlockIsLoggedAndTheOthersGoOn) {
    std::vector<platform::logging::Record> records;
    std::mutex mutex;
    auto previous = platform::logging::setSink([&](const platform::logging::Record& r) {
        std::lock_guard lock(mutex);
        records.push_back(r);
    });
    VirtualClock clock;
    std::atomic<bool> after{false};
    clock.async([&] {
        clock.sleep(1);
        throw std::runtime_error("bad step");
    });
    clock.async([&] {
        clock.sleep(2);
        after = true;
    });
    clock.runUntilIdle();
    platform::logging::setSink(previous);
    EXPECT_TRUE(after);
    EXPECT_EQ(clock.activeBlocks(), 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, platform::logging::Level::Error);
    EXPECT_TRUE(records[0].message.contains("bad step"));
}

// Driving calls made from inside a block are refused rather than run, so time stays at 0. The
// no-op sink keeps the logging they cause out of the output.
TEST(VirtualClock, DrivingFromInsideABlockIsRefused) {
    VirtualClock clock;
    auto previous = platform::logging::setSink([](const platform::logging::Record&) {});
    std::optional<double> timeInside;
    clock.async([&] {
        clock.runUntilIdle();
        clock.runUntil(50);
        timeInside = clock.now();
    });
    clock.runUntilIdle();
    platform::logging::setSink(previous);
    ASSERT_TRUE(timeInside.has_value());
    EXPECT_EQ(*timeInside, 0);
}

// syncMain from the block needs the main thread, which is busy inside runUntilIdle. The test
// passes only if driving the clock also serves the main queue. EXPECT_NEAR is used because 0.2 +
// 0.1 is not exactly 0.3 as a double.
TEST(VirtualClock, ABlockWaitingInSyncMainIsServedWhileTheMainThreadDrives) {
    ASSERT_TRUE(platform::dispatch::isMainThread());
    VirtualClock clock;
    std::vector<QString> order; // main-queue blocks and managed blocks never overlap here
    clock.async([&] {
        clock.sleep(0.2);
        platform::dispatch::syncMain([&] { order.push_back("on main"); });
        order.push_back("after hand-off");
        clock.sleep(0.1);
        order.push_back("end");
    });
    clock.runUntilIdle();
    EXPECT_EQ(order, (std::vector<QString>{"on main", "after hand-off", "end"}));
    EXPECT_NEAR(clock.now(), 0.3, 1e-12);
}

// The 20 blocks are queued from another thread that is joined before driving. All of them sleep 1
// s, so they share one wake-up and time ends at 1.
TEST(VirtualClock, AsyncFromAnotherThreadWhileDrivingIsRunToo) {
    VirtualClock clock;
    std::atomic<int> ran{0};
    std::thread other([&] {
        for (int i = 0; i < 20; ++i) {
            clock.async([&] {
                clock.sleep(1);
                ++ran;
            });
        }
    });
    other.join();
    clock.runUntilIdle();
    EXPECT_EQ(ran.load(), 20);
    EXPECT_EQ(clock.now(), 1);
}
