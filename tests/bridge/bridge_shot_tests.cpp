// Every shot a sequence asks for is taken at the exposure asked for, or the
// sequence says which were not: on the camera's realistic timings, in
// virtual time. A bulb is exposed in Bulb, a program step at its own values,
// a busy camera is waited for, pictures this computer could not store are
// counted, a program gives the camera back the exposure asked for, and
// pauses end against deadlines so that a late wake-up does not add up.
#include "bridge_test_support.h"

#include "device/CustomStep.h"

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <sstream>
#include <thread>

namespace sim = SCRSDK::sim;
using bridge_test::BridgeTest;
using bridge_test::SdkEvents;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

using Steps = std::vector<std::shared_ptr<QObject>>;

std::shared_ptr<QObject> step(bool isBulb, int shutterSpeed, int iso, int fNumber) {
    return std::make_shared<cli::CustomStep>(0, isBulb, shutterSpeed, iso, fNumber);
}

// A shutter speed of n/d seconds as the camera codes it.
constexpr std::uint64_t shutter(std::uint64_t n, std::uint64_t d) {
    return n << 16 | d;
}

class BridgeShotTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        connectDeviceQuietly();
        sim::setTimings(sim::Timings{});
        proxy->focusDelay = 0.25;
        proxy->captureDelay = 0.75;
        sdkEvents = SdkEvents::Commands;
        cache = cli::currentCameraDevice()->cacheSnapshot();
        log.clear();
    }

    void setTimings(const std::function<void(sim::Timings&)>& change) {
        sim::Timings t = sim::timings();
        change(t);
        sim::setTimings(t);
    }

    // Position of a value in the cached shutter-speed list.
    int shutterPosition(std::uint64_t value) const {
        const auto& list = cache.shutterSpeed.possible;
        const auto it = std::find(list.begin(), list.end(), value);
        EXPECT_NE(it, list.end());
        return int(it - list.begin());
    }

    // The events between the first `from` and the next `to`.
    std::vector<std::string> between(const std::string& from, const std::string& to) const {
        const std::vector<std::string> events = log.events();
        auto begin = std::find(events.begin(), events.end(), from);
        if (begin == events.end()) {
            return {"<no " + from + ">"};
        }
        auto end = std::find(begin + 1, events.end(), to);
        return std::vector<std::string>(begin + 1, end);
    }

    // Virtual time of each event as it is recorded.
    void timeEvents() {
        {
            std::lock_guard lock(timesMutex);
            times.clear();
        }
        log.setHook([this](const std::string& event) {
            std::lock_guard lock(timesMutex);
            times.emplace_back(event, clock.now());
        });
    }
    double timeOf(const std::string& event) {
        std::lock_guard lock(timesMutex);
        for (const auto& [name, time] : times) {
            if (name == event) {
                return time;
            }
        }
        ADD_FAILURE() << "no " << event;
        return -1;
    }

    cli::PropertyCache cache;
    std::mutex timesMutex;
    std::vector<std::pair<std::string, double>> times;
};

// --- a bulb step exposes in Bulb ----------------------------------------------------

TEST_F(BridgeShotTest, ABulbStepWaitsForBulbAndExposesForItsSeconds) {
    timeEvents();
    proxy->customBracket({step(true, 3, 0, 0)}, false);
    clock.runUntilIdle();
    // The camera takes 30 ms to apply Bulb: one look, a pause, Bulb, press
    // (the countdown runs beside it).
    const std::vector<std::string> waited = between("set shutter=0x0", "press");
    EXPECT_EQ(std::count(waited.begin(), waited.end(), "sleep 0.05"), 1);
    EXPECT_NEAR(timeOf("press") - timeOf("set shutter=0x0"), 0.05, 1e-9);
    const std::vector<sim::SavedPicture> pictures = sim::savedPictures();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].shutterSpeed, 0u);
    EXPECT_NEAR(pictures[0].exposureSeconds, 3.0, 1e-9);
    EXPECT_EQ(log.events().back(), "completed");
    EXPECT_EQ(log.count("not taken"), 0);
}

TEST_F(BridgeShotTest, ABulbTheCameraNeverShowsIsNotPressedButCounted) {
    const struct {
        const char* name;
        std::function<void()> camera;
        double wait; // virtual seconds spent waiting for Bulb
    } cases[] = {
        {"write refused",
         [] { sim::failPropertyWrite(0x103, SCRSDK::CrError_Adaptor_InvalidProperty, 1); }, 0},
        {"camera too slow",
         [] {
             sim::Timings t = sim::timings();
             t.writeLatency = 10;
             sim::setTimings(t);
         },
         cli::CameraDevice::settleLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.camera();
        timeEvents();
        // The step keeps the camera's aperture and ISO, so only Bulb is new.
        proxy->customBracket({step(true, 2, 1, 6)}, false);
        clock.runUntilIdle();
        EXPECT_EQ(log.count("press"), 0);
        EXPECT_NEAR(timeOf("completed") - timeOf("set shutter=0x0"),
                    c.wait + 1.0 + proxy->captureDelay, 0.051);
        const std::vector<std::string> events = log.events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2],
                  "not taken 1 of 1: busy 0, refused 0, not set 1, not stored 0");
        EXPECT_EQ(events.back(), "completed");
        EXPECT_TRUE(sim::savedPictures().empty());
    }
}

// --- a program step's values are in force before its shot ---------------------------

TEST_F(BridgeShotTest, AProgramStepWaitsForACameraSlowerThanItsPauses) {
    // Each value takes 0.4 s to apply, longer than the pause after it.
    setTimings([](sim::Timings& t) { t.writeLatency = 0.4; });
    proxy->customBracket({step(false, 20, 5, 7)}, false);
    clock.runUntilIdle();
    const std::vector<sim::SavedPicture> pictures = sim::savedPictures();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].fNumber, cache.fNumber.possible[7]);
    EXPECT_EQ(pictures[0].iso, cache.isoSensitivity.possible[5]);
    EXPECT_EQ(pictures[0].shutterSpeed, cache.shutterSpeed.possible[20]);
    EXPECT_EQ(log.count("not taken"), 0);
}

// --- a busy camera is waited for -----------------------------------------------------

TEST_F(BridgeShotTest, AFocusBracketWaitsForTheCameraToFinishEachLongExposure) {
    // 2 s exposures with 1 s between shots: every second press comes while
    // the camera still exposes.
    sim::setPropertyValue(0x103, shutter(20, 10));
    proxy->focusDelay = 1.0;
    proxy->focusBracket(10, 5, 0.0, false);
    clock.runUntilIdle();
    const std::vector<sim::SavedPicture> pictures = sim::savedPictures();
    ASSERT_EQ(pictures.size(), 10u);
    for (std::size_t i = 1; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].focusPosition, pictures[i - 1].focusPosition + 5) << i;
    }
    EXPECT_EQ(log.count("not taken"), 0);
    EXPECT_EQ(log.events().back(), "completed");
}

TEST_F(BridgeShotTest, AShotStillRefusedAfterTheWaitIsCounted) {
    // A slow card: the camera is busy for 5 s after each picture, longer
    // than the wait for it (the exposure plus 3 s).
    setTimings([](sim::Timings& t) { t.pictureWriteSeconds = 5.0; });
    proxy->focusBracket(3, 5, 0.0, false);
    clock.runUntilIdle();
    clock.runFor(10.0); // the last picture's slow write
    // Shot 2 gives up after the wait; shot 3 comes late enough.
    EXPECT_EQ(sim::savedPictures().size(), 2u);
    const std::vector<std::string> events = log.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2],
              "not taken 1 of 3: busy 1, refused 0, not set 0, not stored 0");
    EXPECT_EQ(events.back(), "completed");
}

TEST_F(BridgeShotTest, ACancelEndsTheWaitForABusyCamera) {
    setTimings([](sim::Timings& t) { t.pictureWriteSeconds = 10.0; });
    std::atomic<int> presses{0};
    std::atomic<double> cancelledAt{-1};
    log.setHook([&](const std::string& event) {
        {
            std::lock_guard lock(timesMutex);
            times.emplace_back(event, clock.now());
        }
        if (event == "press" && ++presses == 3) { // shot 2, refused once already
            cancelledAt = clock.now();
            proxy->cancel();
        }
    });
    proxy->focusBracket(3, 5, 0.0, false);
    clock.runUntilIdle();
    EXPECT_EQ(log.events().back(), "cancelled");
    EXPECT_LE(timeOf("cancelled") - cancelledAt, cli::CameraDevice::busyPoll + 1e-9);
    EXPECT_EQ(log.count("not taken"), 0) << "the cancelled shot is one of those left";
    clock.runFor(15.0);
    EXPECT_EQ(sim::savedPictures().size(), 1u);
}

TEST_F(BridgeShotTest, ClosingEndsTheWaitForABusyCamera) {
    setTimings([](sim::Timings& t) { t.pictureWriteSeconds = 10.0; });
    proxy->focusBracket(3, 5, 0.0, false);
    clock.runFor(2.0); // shot 2 waits for the camera
    ASSERT_GE(log.count("press"), 3);
    const double before = clock.now();
    EXPECT_TRUE(proxy->endBackgroundWork(5.0));
    EXPECT_EQ(clock.now(), before);
    const int presses = log.count("press");
    clock.runFor(30.0);
    EXPECT_EQ(log.count("press"), presses);
    EXPECT_EQ(log.count("completed") + log.count("cancelled"), 0);
}

// --- pictures this computer could not store -------------------------------------------

TEST_F(BridgeShotTest, PicturesNotStoredAreCountedUpToTheLastOne) {
    sim::setCaptureFolderOverride(QDir::temp().filePath("kv-no-such-folder/none").toStdString());
    // The last picture is written 2 s after the last press, after the
    // sequence's last pause.
    sim::setPropertyValue(0x103, shutter(20, 10));
    proxy->focusDelay = 2.5;
    proxy->focusBracket(3, 5, 0.0, false);
    clock.runUntilIdle();
    EXPECT_EQ(sim::savedPictures().size(), 3u); // on the card
    EXPECT_TRUE(sim::savedFiles().empty());
    const std::vector<std::string> events = log.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "not taken 3 of 3: busy 0, refused 0, not set 0, not "
                                         "stored 3 (Host storage is full)");
    EXPECT_EQ(events.back(), "completed");
}

// --- a program gives the camera back the exposure asked for -------------------------

TEST_F(BridgeShotTest, AProgramRestoresTheExposureHoweverItEnds) {
    const cli::ExposurePositions restore{std::int32_t(shutterPosition(shutter(1, 250))), 3, 4};
    const std::vector<std::string> restoreWrites = {
        "set shutter=" +
            QString::asprintf("0x%llx", (unsigned long long)shutter(1, 250)).toStdString(),
        "set fNumber=" +
            QString::asprintf("0x%x", unsigned(cache.fNumber.possible[3])).toStdString(),
        "set iso=" +
            QString::asprintf("0x%x", unsigned(cache.isoSensitivity.possible[4])).toStdString()};
    const struct {
        const char* name;
        std::function<void(std::thread&)> atBulb; // when the bulb is pressed
        std::string end;
    } cases[] = {
        {"completed", [](std::thread&) {}, "completed"},
        {"cancelled", [this](std::thread&) { proxy->cancel(); }, "cancelled"},
        // As the program closes: no report from then on.
        {"closing",
         [this](std::thread& closer) {
             closer = std::thread([this] { EXPECT_TRUE(proxy->endBackgroundWork(5.0)); });
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::thread closer;
        log.setHook([&](const std::string& event) {
            if (event == "press" && log.count("press") == 2) {
                c.atBulb(closer);
            }
        });
        proxy->customBracket({step(false, 30, 9, 9), step(true, 2, 2, 2), step(false, 30, 9, 9)},
                             false, restore);
        clock.runUntilIdle();
        if (closer.joinable()) {
            closer.join();
        }
        log.setHook(nullptr);
        clock.runFor(1.0); // the camera applies the last writes
        const std::vector<std::string> events = log.events();
        if (!c.end.empty()) {
            // The writes, one look too early at the camera, a pause, the end.
            ASSERT_GE(events.size(), 5u);
            EXPECT_EQ(std::vector<std::string>(events.end() - 5, events.end() - 2), restoreWrites);
            EXPECT_EQ(events[events.size() - 2], "sleep 0.05");
            EXPECT_EQ(events.back(), c.end);
        } else {
            EXPECT_THAT(events, Not(Contains("completed")));
            EXPECT_THAT(events, Not(Contains("cancelled")));
        }
        EXPECT_EQ(sim::propertyValue(0x103), shutter(1, 250));
        EXPECT_EQ(sim::propertyValue(0x100), cache.fNumber.possible[3]);
        EXPECT_EQ(sim::propertyValue(0x104), cache.isoSensitivity.possible[4]);
    }
}

// --- pauses end against deadlines ---------------------------------------------------

// Wakes the first sleep late, as a busy machine does.
class LateFirstWakeClock : public platform::Clock {
public:
    explicit LateFirstWakeClock(platform::VirtualClock& base, double late)
        : base_(base), late_(late) {}
    double now() override { return base_.now(); }
    void sleep(double seconds) override { base_.sleep(seconds + late()); }
    bool interruptibleSleep(double seconds, platform::SleepInterruption& interruption) override {
        return base_.interruptibleSleep(seconds + late(), interruption);
    }
    void async(std::function<void()> block) override { base_.async(std::move(block)); }
    void letBlocksRun() override { base_.letBlocksRun(); }

private:
    double late() { return std::exchange(late_, 0.0); }
    platform::VirtualClock& base_;
    double late_;
};

TEST_F(BridgeShotTest, ALateWakeUpIsMadeUpByThePausesAfterIt) {
    LateFirstWakeClock lateClock(clock, 0.3);
    const std::shared_ptr<cli::SDKProxy> late = cli::SDKProxy::create(lateClock);
    late->setDelegate(delegate);
    late->focusDelay = 0.25;
    timeEvents();
    ASSERT_TRUE(late->focusBracket(5, 5, 0.5, true));
    clock.runUntilIdle();
    // The first pause (1 s) ends 0.3 s late; the sequence still ends when
    // its pauses add up to: 1 + 5 x 0.5 + 4 x 0.25.
    EXPECT_NEAR(timeOf("completed") - timeOf("progress 0"), 4.5, 1e-9);
    EXPECT_EQ(log.count("completed"), 1);
}

// --- on the real clock ----------------------------------------------------------------

// A bridge on the real clock and the camera's realistic defaults.
class BridgeShotRealTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        cli::resetBridgeStateForTesting();
        sim::reset();
        ASSERT_TRUE(pictures_.isValid());
        sim::setCaptureFolderOverride(pictures_.path().toStdString());
        delegate = std::make_shared<bridge_test::RecordingDelegate>(log);
        ASSERT_NO_FATAL_FAILURE(
            bridge_test::startBridgeOnTheRealClock(delegate, trace_, proxy, device));
        ASSERT_TRUE(device->connect(0));
        ASSERT_TRUE(sim::waitUntilSettled());
        device->loadProperties();
        proxy->focusDelay = 0.05;
        proxy->captureDelay = 0.05;
    }

    void TearDown() override {
        proxy->endBackgroundWork(10);
        device->disconnect();
        sim::waitUntilSettled();
        cli::resetBridgeStateForTesting();
        sim::reset();
    }

    // Waits (real time) for the end report.
    bool waitForEnd() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (log.count("completed") + log.count("cancelled") == 0) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    static int presses() {
        int count = 0;
        for (const sim::JournalEntry& entry : sim::journal()) {
            count += entry.call == "SendCommand" && entry.args == "command=0 param=1" ? 1 : 0;
        }
        return count;
    }

    bridge_test::EventLog log;
    std::shared_ptr<bridge_test::RecordingDelegate> delegate;
    std::shared_ptr<cli::SDKProxy> proxy;
    cli::CameraDevice* device = nullptr;

private:
    QTemporaryDir pictures_;
    std::ostringstream trace_;
};

// A three-second bulb step: the camera is in Bulb before the press, and
// the picture is exposed for the step's seconds.
TEST_F(BridgeShotRealTimeTest, ABulbStepExposesForItsSeconds) {
    proxy->customBracket({step(true, 3, 1, 6)}, false);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(log.events().back(), "completed");
    ASSERT_TRUE(sim::waitUntilSettled());
    const std::vector<sim::SavedPicture> pictures = sim::savedPictures();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].shutterSpeed, 0u);
    EXPECT_GE(pictures[0].exposureSeconds, 3.0);
    EXPECT_LT(pictures[0].exposureSeconds, 3.5);
}

// Half-second exposures with no delay after them: each press after the
// first comes while the camera still exposes, and is made again until the
// camera takes it. The end comes once the last picture is in.
TEST_F(BridgeShotRealTimeTest, AFocusBracketWaitsForTheCameraToTakeEachShot) {
    sim::setPropertyValue(0x103, shutter(5, 10));
    device->loadProperties();
    proxy->focusBracket(3, 5, 0.0, false);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(log.events().back(), "completed");
    EXPECT_EQ(sim::savedPictures().size(), 3u);
    EXPECT_GT(presses(), 3) << "presses the busy camera refused";
}

} // namespace
