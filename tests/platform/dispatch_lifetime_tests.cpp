// The main queue before the application object exists, after it is gone, and
// background blocks still running when the process ends. The tests of this
// file run in definition order when the binary runs as a whole; each also
// passes on its own.
#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dispatch = platform::dispatch;
namespace logging = platform::logging;

TEST(DispatchWithoutApplication, MainQueueBlocksRunOnTheCaller) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_FALSE(dispatch::isMainThread());
    bool posted = false;
    dispatch::postMain([&] { posted = true; });
    EXPECT_TRUE(posted);
    bool synced = false;
    dispatch::syncMain([&] { synced = true; });
    EXPECT_TRUE(synced);

    std::atomic<bool> delayed{false};
    dispatch::postMainAfter(0.01, [&] { delayed = true; });
    QDeadlineTimer deadline(20000);
    while (!delayed && !deadline.hasExpired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(delayed);
}

TEST(DispatchAfterApplication, QueuedBlocksAreDroppedAndWaitersReleased) {
    std::vector<logging::Record> records;
    std::mutex mutex;
    auto previous = logging::setSink([&](const logging::Record& r) {
        std::lock_guard lock(mutex);
        records.push_back(r);
    });
    int argc = 1;
    char name[] = "dispatch_lifetime_tests";
    char* argv[] = {name, nullptr};
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    EXPECT_TRUE(dispatch::isMainThread());

    bool ran = false;
    dispatch::postMain([&] { ran = true; });
    std::atomic<bool> syncRan{false};
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        dispatch::syncMain([&] { syncRan = true; });
        workerDone = true;
    });
    QDeadlineTimer deadline(20000);
    while (dispatch::mainWaiters() == 0 && !deadline.hasExpired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(dispatch::mainWaiters(), 1);

    app.reset(); // the event loop never ran
    worker.join();
    EXPECT_TRUE(workerDone);
    EXPECT_FALSE(syncRan);
    EXPECT_FALSE(ran);
    EXPECT_EQ(dispatch::mainWaiters(), 0);
    EXPECT_FALSE(dispatch::isMainThread());

    dispatch::postMain([&] { ran = true; });
    dispatch::postMainAfter(0.01, [&] { ran = true; });
    dispatch::syncMain([&] { ran = true; });
    EXPECT_FALSE(ran);
    logging::setSink(previous);
    ASSERT_EQ(records.size(), 1u); // reported once
    EXPECT_EQ(records[0].level, logging::Level::Error);
}

TEST(DispatchAtExit, BlocksStillRunningWhenTheProcessEndsDoNoHarm) {
    // These loops outlive the test and the process's static objects; the
    // process must still end cleanly. It ends once every loop is under way
    // (has logged), however slowly a loaded machine starts them.
    static std::atomic<int> loggedOnce{0};
    for (int i = 0; i < 4; ++i) {
        dispatch::async([i] {
            for (bool first = true;; first = false) {
                logging::Logger(QStringLiteral(KV_APP_ID), QStringLiteral("Exit"))
                    .info(QStringLiteral("still running %1").arg(i));
                if (first) {
                    ++loggedOnce;
                }
                dispatch::postMain([] {});
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    QDeadlineTimer deadline(20000);
    while (loggedOnce < 4 && !deadline.hasExpired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(loggedOnce.load(), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
