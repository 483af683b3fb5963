// Ending the bridge's background work as the program closes: every kind of
// block is caught in the middle of its work (a held shutter, a pause, a
// bulb exposure and its countdown, the live-view loop, queued moves) and
// must end at once, release the shutter, keep the picture taken, send no
// report and leave the SDK free to be released with nothing called after
// it. In virtual time with the exact commands made during the end, and on
// the real clock with the simulator's own timing.
#include "bridge_test_support.h"
#include "shutdown_test_support.h"

#include "device/CustomStep.h"
#include "platform/Clock.h"
#include "support/real_time.h"

#include <QTemporaryDir>

#include <chrono>
#include <future>
#include <thread>

namespace sim = SCRSDK::sim;
using bridge_test::BridgeTest;
using bridge_test::EventLog;
using bridge_test::RecordingDelegate;
using bridge_test::SdkEvents;
using shutdown_test::callsFrom;
using shutdown_test::expectShutterReleased;
using shutdown_test::shutterCommands;
using ::testing::ElementsAreArray;

namespace {

std::shared_ptr<QObject> step(bool isBulb, int shutterSpeed, int iso, int fNumber) {
    return std::make_shared<cli::CustomStep>(0, isBulb, shutterSpeed, iso, fNumber);
}

bool isReport(const std::string& event) {
    for (const char* prefix : {"progress", "timer", "completed", "cancelled", "frame"}) {
        if (event.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

constexpr double kFocusDelay = 0.25;
constexpr double kCaptureDelay = 0.75;

// A camera whose bursts take a second between shots: a bracket's press is
// held while it shoots.
void slowBursts() {
    sim::Timings timings = sim::Timings::instant();
    timings.burstInterval = 1.0;
    sim::setTimings(timings);
}

// One kind of running work, the moment it is caught at and what ending it
// does then.
struct ShutdownCase {
    const char* name;
    std::function<void(cli::SDKProxy&)> start;
    // The work is caught right after this event has been recorded for the
    // n-th time: at the pause the block makes next.
    std::string catchAfter;
    int occurrence;
    // Events between the call and its return.
    std::vector<std::string> duringEnd;
    // Pictures the camera took in all.
    std::size_t pictures;
    // A burst: however many pictures the camera shot for the press, at least one.
    bool atLeastOnePicture = false;
};

void PrintTo(const ShutdownCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<ShutdownCase>& shutdownCases() {
    static const std::vector<ShutdownCase> cases = {
        {"FocusBracketWithTheShutterHeld",
         [](cli::SDKProxy& p) { p.focusBracket(3, 5, 2.0, false); },
         "press",
         1,
         {"release", "sleep 2"},
         1},
        {"FocusBracketAfterAFocusMove",
         [](cli::SDKProxy& p) { p.focusBracket(3, 5, 2.0, false); },
         "set nearFar=0x5",
         1,
         {"sleep 2"},
         1},
        {"FocusBracketBeforeItsFirstShot",
         [](cli::SDKProxy& p) { p.focusBracket(3, 5, 2.0, false); },
         "progress 0",
         1,
         {},
         0},
        {"SimulatedFocusBracketInALongDelay",
         [](cli::SDKProxy& p) { p.focusBracket(3, 5, 60, true); },
         "progress 0",
         2,
         {},
         0},
        // The burst command starts no burst once the end has begun, but
        // still restores single shooting.
        {"ExposureBracketBeforeItsPress",
         [](cli::SDKProxy& p) { p.exposureBracket(1, 0.5, false); },
         "set positionKey=0x2",
         1,
         {"sleep 1", "set driveMode=0x1", "sleep 0.5"},
         0},
        {"ExposureBracketWithTheShutterHeld",
         [](cli::SDKProxy& p) {
             slowBursts();
             p.exposureBracket(1, 0.5, false);
         },
         "press",
         1,
         {"release", "sleep 1", "set driveMode=0x1", "sleep 0.5"},
         0,
         true},
        {"SimulatedExposureBracketInItsDelay",
         [](cli::SDKProxy& p) { p.exposureBracket(1, 30, true); },
         "sleep 30",
         1,
         {},
         0},
        {"CombinedBracketWithTheShutterHeld",
         [](cli::SDKProxy& p) {
             slowBursts();
             p.combinedBracket(3, 4, 1, 0.5, false);
         },
         "press",
         1,
         {"release", "sleep 0.5", "sleep 1", "set positionKey=0x2", "set driveMode=0x1"},
         0,
         true},
        {"CombinedBracketBeforeItsFirstPosition",
         [](cli::SDKProxy& p) { p.combinedBracket(3, 4, 1, 0.5, false); },
         "sleep 1",
         1,
         {"sleep 1", "set positionKey=0x2", "set driveMode=0x1"},
         0},
        {"ProgramInTheMiddleOfABulbExposure",
         [](cli::SDKProxy& p) {
             p.customBracket({step(true, 30, 0, 0), step(false, 1, 1, 1)}, false);
         },
         "timer 28",
         1,
         {"release", "sleep 1"},
         1},
        {"SimulatedProgramInTheMiddleOfABulbStep",
         [](cli::SDKProxy& p) { p.customBracket({step(true, 30, 1, 1)}, true); },
         "timer 28",
         1,
         {"sleep 1"},
         0},
        {"ProgramBetweenTheWritesOfAStep",
         [](cli::SDKProxy& p) {
             p.customBracket({step(false, 1, 1, 1), step(false, 2, 2, 2)}, false);
         },
         "progress 0",
         1,
         {},
         0},
    };
    return cases;
}

class BridgeShutdownTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        connectDeviceQuietly();
        proxy->setFocusDelay(kFocusDelay);
        proxy->setCaptureDelay(kCaptureDelay);
        sdkEvents = SdkEvents::Commands;
        log.clear();
    }

    // Runs the clock until the event has been recorded `occurrence` times.
    void runUntilEvent(const std::string& event, int occurrence) {
        const double limit = clock.now() + 1000;
        while (log.count(event) < occurrence && clock.now() < limit) {
            clock.runUntil(clock.now() + 0.005);
        }
        ASSERT_GE(log.count(event), occurrence) << event;
    }

    // Ends the background work on the test's thread, between the markers
    // "end" and "ended" of the event list.
    bool end(double timeout = 1.0) {
        log.add("end");
        const bool ended = proxy->endBackgroundWork(timeout);
        log.add("ended");
        return ended;
    }

    std::vector<std::string> eventsFrom(const std::string& from) const {
        const std::vector<std::string> events = log.events();
        const auto begin = std::find(events.begin(), events.end(), from);
        EXPECT_NE(begin, events.end()) << from;
        return begin == events.end() ? std::vector<std::string>{}
                                     : std::vector<std::string>(begin + 1, events.end());
    }

    std::vector<std::string> eventsBetween(const std::string& from, const std::string& to) const {
        const std::vector<std::string> events = log.events();
        const auto begin = std::find(events.begin(), events.end(), from);
        const auto last = std::find(begin, events.end(), to);
        EXPECT_NE(last, events.end()) << to;
        return begin == events.end() ? std::vector<std::string>{}
                                     : std::vector<std::string>(begin + 1, last);
    }

    // Then, as the program's shutdown does: disconnect, release the SDK;
    // nothing calls the SDK any more, also when much time passes.
    void disconnectReleaseAndExpectSilence() {
        proxy->disconnect();
        sim::waitForNotifications();
        const std::size_t releasedAt = sim::journal().size();
        EXPECT_TRUE(proxy->releaseSDK());
        clock.runFor(120);
        sim::waitForNotifications();
        EXPECT_THAT(callsFrom(releasedAt), ElementsAreArray({"Release "}));
        EXPECT_EQ(clock.activeBlocks(), 0);
    }
};

class BridgeShutdownCaseTest : public BridgeShutdownTest,
                               public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(BridgeShutdownCaseTest, EndsAtOnceAfterTheSafeEndOfItsStep) {
    const ShutdownCase& c = GetParam();
    c.start(*proxy);
    runUntilEvent(c.catchAfter, c.occurrence);
    const double caughtAt = clock.now();

    EXPECT_TRUE(end());
    EXPECT_EQ(clock.now(), caughtAt); // the pauses ended, no time passed
    EXPECT_EQ(clock.activeBlocks(), 0);
    EXPECT_THAT(eventsBetween("end", "ended"), ElementsAreArray(c.duringEnd));
    EXPECT_FALSE(proxy->isCapturing());
    expectShutterReleased();
    if (c.atLeastOnePicture) {
        EXPECT_GE(sim::savedPictures().size(), 1u);
    } else {
        EXPECT_EQ(sim::savedPictures().size(), c.pictures);
    }
    for (const sim::SavedPicture& picture : sim::savedPictures()) {
        EXPECT_LT(picture.exposureSeconds, 30); // a bulb ended where it was
    }

    disconnectReleaseAndExpectSilence();
    // No report from the moment the end began.
    for (const std::string& event : eventsFrom("end")) {
        EXPECT_FALSE(isReport(event)) << event;
    }
}

INSTANTIATE_TEST_SUITE_P(Work, BridgeShutdownCaseTest, ::testing::ValuesIn(shutdownCases()),
                         [](const ::testing::TestParamInfo<ShutdownCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(BridgeShutdownTest, LiveViewLoopBesideABulbProgramAndQueuedMovesAllEnd) {
    proxy->connect(); // the device is connected already: the live-view loop starts
    proxy->customBracket({step(true, 30, 0, 0)}, false);
    runUntilEvent("timer 25", 1);
    const int frames = delegate->frames.load();
    // The loop keeps fetching every 0.1 s beside the bulb; the camera has no
    // new frame while it exposes.
    const auto journal = sim::journal();
    EXPECT_GT(
        std::count_if(journal.begin(), journal.end(),
                      [](const sim::JournalEntry& e) { return e.call == "GetLiveViewImage"; }),
        20);
    proxy->rackFocus(7);
    proxy->setMagnification(1, 0, 0);
    EXPECT_EQ(clock.activeBlocks(), 5); // loop, program, countdown, two moves

    EXPECT_TRUE(end());
    EXPECT_EQ(clock.activeBlocks(), 0);
    const std::vector<std::string> during = eventsBetween("end", "ended");
    EXPECT_EQ(std::count(during.begin(), during.end(), "release"), 1);
    // The queued moves never ran.
    for (const std::string& event : during) {
        EXPECT_EQ(event.rfind("set nearFar", 0), std::string::npos) << event;
        EXPECT_EQ(event.rfind("set magnifier", 0), std::string::npos) << event;
    }
    expectShutterReleased();
    ASSERT_EQ(sim::savedPictures().size(), 1u);
    EXPECT_NEAR(sim::savedPictures()[0].exposureSeconds, 5.0, 0.5);

    disconnectReleaseAndExpectSilence();
    EXPECT_EQ(delegate->frames.load(), frames);
}

TEST_F(BridgeShutdownTest, NothingStartsOnceItHasBegun) {
    EXPECT_TRUE(end());
    EXPECT_TRUE(proxy->isEndingBackgroundWork());
    log.clear();
    EXPECT_FALSE(proxy->focusBracket(3, 5, 0.5, false));
    EXPECT_FALSE(proxy->exposureBracket(1, 0.5, false));
    EXPECT_FALSE(proxy->combinedBracket(3, 5, 1, 0.5, false));
    EXPECT_FALSE(proxy->customBracket({step(false, 1, 1, 1)}, false));
    EXPECT_FALSE(proxy->isCapturing());
    proxy->rackFocus(3);
    proxy->setMagnification(1, 0, 0);
    EXPECT_FALSE(proxy->startBlock([](cli::SDKProxy&) { ADD_FAILURE() << "ran"; }));
    // Calls on the caller's thread still work; the live view does not start.
    proxy->connect();
    EXPECT_TRUE(proxy->isConnected());
    EXPECT_EQ(clock.activeBlocks(), 0);
    clock.runFor(10);
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].rfind("connect Connected to ", 0), 0u) << log.events()[0];
    EXPECT_TRUE(end()); // a second call finds nothing left
    disconnectReleaseAndExpectSilence();
}

TEST_F(BridgeShutdownTest, BlocksQueuedBeforeTheEndDoNotRun) {
    proxy->rackFocus(3);
    proxy->setMagnification(1, 0, 0);
    proxy->focusBracket(2, 5, 0.5, false);
    EXPECT_EQ(clock.activeBlocks(), 3); // none has run: the clock was not driven
    EXPECT_TRUE(end());
    EXPECT_THAT(log.events(), ElementsAreArray({"end", "ended"}));
    disconnectReleaseAndExpectSilence();
}

// --- on the real clock, with the simulated camera's own timing --------------

class BridgeShutdownRealTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        cli::resetBridgeStateForTesting();
        sim::reset();
        ASSERT_TRUE(pictures_.isValid());
        sim::setCaptureFolderOverride(pictures_.path().toStdString());
        previousSink_ = platform::logging::setSink([this](const platform::logging::Record& r) {
            std::lock_guard lock(linesMutex_);
            lines_.append(r.message);
        });
        delegate = std::make_shared<RecordingDelegate>(log);
        ASSERT_NO_FATAL_FAILURE(
            bridge_test::startBridgeOnTheRealClock(delegate, trace_, proxy, device));
    }

    void TearDown() override {
        proxy->endBackgroundWork(10);
        sim::waitForNotifications();
        cli::resetBridgeStateForTesting();
        sim::reset();
        platform::logging::setSink(previousSink_);
    }

    // Waits (real time) until the condition holds.
    static bool waitFor(const std::function<bool()>& condition,
                        double seconds = kRealTimeWaitSeconds) {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds));
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // endBackgroundWork's answer and the real seconds it took.
    std::pair<bool, double> timedEnd(double timeout) {
        const auto start = std::chrono::steady_clock::now();
        const bool ended = proxy->endBackgroundWork(timeout);
        return {ended,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    }

    void disconnectReleaseAndExpectSilence() {
        proxy->disconnect();
        sim::waitForNotifications();
        const std::size_t releasedAt = sim::journal().size();
        EXPECT_TRUE(proxy->releaseSDK());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sim::waitForNotifications();
        EXPECT_THAT(callsFrom(releasedAt), ElementsAreArray({"Release "}));
    }

    QStringList logLines() {
        std::lock_guard lock(linesMutex_);
        return lines_;
    }

    EventLog log;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<cli::SDKProxy> proxy;
    cli::CameraDevice* device = nullptr;

private:
    QTemporaryDir pictures_;
    std::ostringstream trace_;
    std::mutex linesMutex_;
    QStringList lines_;
    platform::logging::Sink previousSink_;
};

TEST_F(BridgeShutdownRealTimeTest, AThirtySecondBulbEndsWithinAFractionOfASecond) {
    proxy->connect();
    ASSERT_TRUE(proxy->isConnected());
    ASSERT_TRUE(waitFor([this] { return delegate->frames.load() > 0; }));
    device->loadProperties();
    ASSERT_TRUE(proxy->customBracket({step(true, 30, 0, 0)}, false));
    ASSERT_TRUE(waitFor([] { return shutterCommands().size() == 1; })); // the bulb is open
    ASSERT_TRUE(waitFor([this] { return log.count("timer 29") == 1; }));

    // A fraction of a second on an idle machine; a loaded one has taken
    // seconds, still far less than the 29 s left of the bulb.
    const auto [ended, seconds] = timedEnd(20.0);
    EXPECT_TRUE(ended);
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(shutterCommands(), (std::vector<std::string>{"press", "release"}));
    // The picture of the bulb, exposed from the press to the early release,
    // is written a little after the release.
    ASSERT_TRUE(sim::waitUntilSettled(kRealTimeWaitSeconds));
    ASSERT_EQ(sim::savedPictures().size(), 1u);
    EXPECT_EQ(sim::savedPictures()[0].shutterSpeed, 0u);
    EXPECT_GT(sim::savedPictures()[0].exposureSeconds, 0.5);
    EXPECT_LT(sim::savedPictures()[0].exposureSeconds, 20.0);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(sim::savedPictures()[0].path)));
    const int timers = log.count("timer 28") + log.count("timer 27");

    disconnectReleaseAndExpectSilence();
    EXPECT_EQ(log.count("timer 28") + log.count("timer 27"), timers);
    EXPECT_EQ(log.count("completed") + log.count("cancelled"), 0);
}

TEST_F(BridgeShutdownRealTimeTest, TheLiveViewLoopAtATenthOfASecondEndsAtOnce) {
    delegate->refreshInterval = 0.1;
    proxy->connect();
    ASSERT_TRUE(waitFor([this] { return delegate->frames.load() >= 5; }));

    const auto [ended, seconds] = timedEnd(20.0);
    EXPECT_TRUE(ended);
    EXPECT_LT(seconds, 10.0); // at once, allowing for a loaded machine
    const int frames = delegate->frames.load();
    disconnectReleaseAndExpectSilence();
    EXPECT_EQ(delegate->frames.load(), frames);
}

TEST_F(BridgeShutdownRealTimeTest, WorkThatCannotEndInTimeIsLoggedAfterTheTimeOut) {
    std::promise<void> letGo;
    std::shared_future<void> released = letGo.get_future().share();
    std::atomic<bool> started{false};
    ASSERT_TRUE(proxy->startBlock([released, &started](cli::SDKProxy&) {
        started = true;
        released.wait(); // stands for an SDK call that does not return
    }));
    ASSERT_TRUE(waitFor([&] { return started.load(); }));

    const auto [ended, seconds] = timedEnd(0.2);
    EXPECT_FALSE(ended);
    EXPECT_GE(seconds, 0.2);
    EXPECT_LT(seconds, 20.0); // soon after the time-out, allowing for a loaded machine
    EXPECT_TRUE(logLines().contains("Background work still running after 0.2 s: 1 block(s).\n"));

    letGo.set_value();
    EXPECT_TRUE(proxy->endBackgroundWork(5.0));
}

} // namespace
