#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace dispatch = platform::dispatch;
namespace logging = platform::logging;

namespace {

// Spins the main event loop until the condition holds; the deadline only
// keeps a broken build from hanging.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Collects records given to the log sink while it lives.
class CapturedLog {
public:
    CapturedLog() {
        previous_ = logging::setSink([this](const logging::Record& r) {
            std::lock_guard lock(mutex_);
            records_.push_back(r);
        });
    }
    ~CapturedLog() { logging::setSink(previous_); }
    std::vector<logging::Record> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    std::mutex mutex_;
    std::vector<logging::Record> records_;
    logging::Sink previous_;
};

} // namespace

TEST(Dispatch, MainThreadIsTheApplicationThread) {
    EXPECT_TRUE(dispatch::isMainThread());
    bool onWorker = true;
    std::thread([&] { onWorker = dispatch::isMainThread(); }).join();
    EXPECT_FALSE(onWorker);
}

TEST(Dispatch, PostMainRunsInOrderOnTheMainThreadAfterQueuedWork) {
    std::vector<int> order; // touched on the main thread only
    std::atomic<int> offMain{0};
    auto record = [&](int n) {
        return [&, n] {
            if (!dispatch::isMainThread()) {
                ++offMain;
            }
            order.push_back(n);
        };
    };
    dispatch::postMain(record(0));
    EXPECT_TRUE(order.empty()) << "postMain on the main thread must not run inline";
    std::thread worker([&] {
        for (int i = 1; i <= 200; ++i) {
            dispatch::postMain(record(i));
        }
    });
    worker.join();
    dispatch::postMain(record(201));
    ASSERT_TRUE(spinUntil([&] { return order.size() == 202; }));
    for (int i = 0; i < 202; ++i) {
        ASSERT_EQ(order[i], i);
    }
    EXPECT_EQ(offMain.load(), 0);
}

TEST(Dispatch, PostMainAfterRunsOnTheMainThreadInDelayOrder) {
    // A delayed block runs on the main thread, never before its delay has
    // passed since its post, and after every block that fell due before it.
    // When a block falls due is known to lie between the moments around its
    // post; a loaded machine may hold the test up between two posts for
    // longer than their delays differ, so two blocks are checked against
    // each other wherever those moments tell their due times apart (on a
    // machine that keeps up: every pair).
    using Steady = std::chrono::steady_clock;
    struct Post {
        QString name;
        double delay;
        Steady::time_point from; // the block's timer started within these
        Steady::time_point by;
    };
    const auto after = [](Steady::time_point t, double seconds) {
        return t +
               std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
    };
    std::vector<QString> order;
    std::map<QString, Steady::time_point> ranAt;
    std::atomic<bool> allOnMain{true};
    auto record = [&](QString name) {
        return [&, name] {
            if (!dispatch::isMainThread()) {
                allOnMain = false;
            }
            ranAt[name] = Steady::now();
            order.push_back(name);
        };
    };
    std::vector<Post> posts;
    const auto postOnMain = [&](const QString& name, double delay) {
        const Steady::time_point from = Steady::now();
        dispatch::postMainAfter(delay, record(name));
        posts.push_back({name, delay, from, Steady::now()});
    };
    postOnMain(QStringLiteral("late"), 0.30);
    std::thread([&] { dispatch::postMainAfter(0.15, record(QStringLiteral("worker"))); }).join();
    postOnMain(QStringLiteral("early"), 0.05);
    dispatch::postMainAfter(0, record(QStringLiteral("now")));
    const Steady::time_point loopFrom = Steady::now();
    QCoreApplication::processEvents();
    ASSERT_TRUE(spinUntil([&] { return order.size() == 4; }));
    EXPECT_TRUE(allOnMain);
    // No delay: a main-queue post, delivered before any timer of the loop.
    EXPECT_EQ(order.front(), QStringLiteral("now")) << order.front().toStdString();
    // The worker's timer starts on the main thread once the loop runs, at
    // its place in the main queue: before "now".
    posts.push_back({QStringLiteral("worker"), 0.15, loopFrom, ranAt[QStringLiteral("now")]});

    const auto position = [&](const QString& name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    for (const Post& post : posts) {
        EXPECT_GE(ranAt[post.name], after(post.from, post.delay))
            << post.name.toStdString() << " ran before its delay had passed";
        for (const Post& other : posts) {
            if (after(post.by, post.delay) < after(other.from, other.delay)) {
                EXPECT_LT(position(post.name), position(other.name))
                    << post.name.toStdString() << " fell due before " << other.name.toStdString();
            }
        }
    }
}

TEST(Dispatch, PostMainAfterDoesNotRunBeforeTheEventLoopReachesTheDelay) {
    bool ran = false;
    dispatch::postMainAfter(3600, [&] { ran = true; });
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(ran);
}

TEST(Dispatch, SyncMainOnTheMainThreadRunsInline) {
    bool ran = false;
    dispatch::syncMain([&] {
        EXPECT_TRUE(dispatch::isMainThread());
        ran = true;
    });
    EXPECT_TRUE(ran);
}

TEST(Dispatch, SyncMainFromAWorkerWaitsForTheMainThread) {
    std::atomic<bool> workerDone{false};
    int value = 0; // written on the main thread, read by the worker after the hand-off
    bool ranOnMain = false;
    int seenByWorker = -1;
    std::thread worker([&] {
        dispatch::syncMain([&] {
            ranOnMain = dispatch::isMainThread();
            value = 42;
        });
        seenByWorker = value;
        workerDone = true;
    });
    ASSERT_TRUE(spinUntil([&] { return workerDone.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_EQ(seenByWorker, 42);
}

TEST(Dispatch, SyncMainKeepsOrderWithEarlierPosts) {
    std::vector<int> order;
    std::thread worker([&] {
        dispatch::postMain([&] { order.push_back(1); });
        dispatch::syncMain([&] { order.push_back(2); });
        dispatch::postMain([&] { order.push_back(3); });
    });
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Dispatch, ServeMainWaitersRunsBlocksAWorkerWaitsFor) {
    // The main thread blocks on the worker while the worker waits in
    // syncMain: serving the waiters, in queue order, lets both go on.
    std::vector<int> order;
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    std::thread worker([&] {
        dispatch::postMain([&] { order.push_back(1); });
        dispatch::syncMain([&] { order.push_back(2); });
        std::lock_guard lock(mutex);
        finished = true;
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    QDeadlineTimer deadline(20000);
    while (!finished && !deadline.hasExpired()) {
        lock.unlock();
        dispatch::serveMainWaiters();
        lock.lock();
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    lock.unlock();
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(dispatch::mainWaiters(), 0);
    EXPECT_FALSE(dispatch::serveMainWaiters()); // nobody waits: nothing runs
}

TEST(Dispatch, ServeMainWaitersDoesNothingOffTheMainThread) {
    bool served = true;
    std::thread([&] { served = dispatch::serveMainWaiters(); }).join();
    EXPECT_FALSE(served);
}

TEST(Dispatch, AsyncRunsEveryBlockConcurrentlyWithoutStarving) {
    // More blocks than cores, each waiting until all of them have started:
    // only a queue that never makes a block wait for another finishes.
    const int n = 2 * int(std::max(1u, std::thread::hardware_concurrency())) + 4;
    std::latch allStarted(n);
    std::mutex mutex;
    std::condition_variable cv;
    int finished = 0;
    for (int i = 0; i < n; ++i) {
        dispatch::async([&] {
            allStarted.arrive_and_wait();
            std::lock_guard lock(mutex);
            ++finished;
            cv.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return finished == n; }))
        << finished << " of " << n << " blocks finished";
}

TEST(Dispatch, AsyncRunsOffTheMainThreadAndReusesTheQueueAfterwards) {
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> onMain{0};
        std::atomic<int> done{0};
        for (int i = 0; i < 8; ++i) {
            dispatch::async([&] {
                if (dispatch::isMainThread()) {
                    ++onMain;
                }
                ++done;
            });
        }
        ASSERT_TRUE(spinUntil([&] { return done.load() == 8; }));
        EXPECT_EQ(onMain.load(), 0);
    }
}

TEST(Dispatch, AThrowingBlockIsLoggedAndDoesNotEndTheProgram) {
    CapturedLog log;
    std::atomic<bool> after{false};
    dispatch::async([] { throw std::runtime_error("boom"); });
    dispatch::postMain([] { throw 7; });
    dispatch::async([&] { after = true; });
    ASSERT_TRUE(spinUntil([&] {
        int errors = 0;
        for (const auto& r : log.records()) {
            errors += r.level == logging::Level::Error;
        }
        return after.load() && errors == 2;
    }));
    bool sawWhat = false;
    for (const auto& r : log.records()) {
        sawWhat = sawWhat || r.message.contains(QStringLiteral("boom"));
    }
    EXPECT_TRUE(sawWhat);
}

TEST(RealClock, TimeMovesForwardAndNonPositiveSleepsReturnAtOnce) {
    platform::Clock& clock = platform::realClock();
    const double a = clock.now();
    clock.sleep(0);
    clock.sleep(-5);
    clock.sleep(0.01);
    EXPECT_GE(clock.now(), a);
    std::atomic<bool> ran{false};
    clock.async([&] { ran = !dispatch::isMainThread(); });
    EXPECT_TRUE(spinUntil([&] { return ran.load(); }));
}
