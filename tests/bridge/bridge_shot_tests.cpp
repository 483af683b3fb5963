// Every shot a sequence asks for is taken at the exposure asked for, or the
// sequence says which were not: on the camera's realistic timings, in
// virtual time. A bulb is exposed in Bulb, a program step at its own values,
// a busy camera is waited for, pictures this computer could not store are
// counted, a program gives the camera back the exposure asked for, and
// pauses end against deadlines so that a late wake-up does not add up.
#include "bridge_test_support.h"

#include "device/CustomStep.h"

#include <QTemporaryDir>

#include <cerrno>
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
        proxy->setFocusDelay(0.25);
        proxy->setCaptureDelay(0.75);
        sdkEvents = SdkEvents::Commands;
        cache = cli::currentCameraDevice()->cacheSnapshot();
        log.clear();
    }

    void setTimings(const std::function<void(sim::Timings&)>& change) {
        sim::Timings t = sim::timings();
        change(t);
        sim::setTimings(t);
    }

    // The camera exposes for `value`, as the device's cache (read at each
    // press) has it too.
    void useShutter(std::uint64_t value) {
        cli::CameraDevice* device = cli::currentCameraDevice();
        ASSERT_EQ(device->setShutterSpeedIndex(shutterPosition(value)).result, 0);
        clock.runFor(0.1);
        device->loadProperties();
        log.clear();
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

    // The capture ended with `end`, just after the report of what it did not
    // get (none when `report` is empty).
    void expectEnding(const std::string& report, const std::string& end) const {
        const std::vector<std::string> events = log.events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.back(), end);
        if (report.empty()) {
            EXPECT_EQ(log.countStarting("not taken"), 0) << events[events.size() - 2];
        } else {
            EXPECT_EQ(events[events.size() - 2], report);
        }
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
    EXPECT_EQ(log.countStarting("not taken"), 0);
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
                    c.wait + 1.0 + proxy->captureDelay(), 0.051);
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
    EXPECT_EQ(log.countStarting("not taken"), 0);
}

// --- a busy camera is waited for -----------------------------------------------------

TEST_F(BridgeShotTest, AFocusBracketWaitsForTheCameraToFinishEachLongExposure) {
    // 2 s exposures with 1 s between shots: every second press comes while
    // the camera still exposes.
    sim::setPropertyValue(0x103, shutter(20, 10));
    proxy->setFocusDelay(1.0);
    proxy->focusBracket(10, 5, 0.0, false);
    clock.runUntilIdle();
    const std::vector<sim::SavedPicture> pictures = sim::savedPictures();
    ASSERT_EQ(pictures.size(), 10u);
    for (std::size_t i = 1; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].focusPosition, pictures[i - 1].focusPosition + 5) << i;
    }
    EXPECT_EQ(log.countStarting("not taken"), 0);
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

// A cancel ends the wait for a busy camera at once (nothing more is
// pressed); the end still waits for the picture of the press already made.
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
    const std::vector<std::string> events = log.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), "cancelled");
    // No press after the cancel; the end waits for the first shot's picture.
    EXPECT_EQ(log.count("press"), 3);
    const std::vector<sim::SavedPicture> pictures = sim::savedPictures();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_GE(timeOf("cancelled"), pictures[0].time);
    // At the first look after the picture is in: the camera is asked every
    // busyPoll, and reports the picture a moment after it is written.
    EXPECT_LE(timeOf("cancelled"), pictures[0].time + 2 * cli::CameraDevice::busyPoll + 1e-9);
    EXPECT_GT(timeOf("cancelled") - cancelledAt, 5.0);
    // The cancelled shot is one of those left, not one missed.
    EXPECT_EQ(events[events.size() - 2],
              "not taken 0 of 1: busy 0, refused 0, not set 0, not stored 0, stopped 1");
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
    sim::failPictureWrites(ENOSPC); // the disk is full
    // The last picture is written 2 s after the last press, after the
    // sequence's last pause.
    sim::setPropertyValue(0x103, shutter(20, 10));
    proxy->setFocusDelay(2.5);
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
    late->setFocusDelay(0.25);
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
        proxy->setFocusDelay(0.05);
        proxy->setCaptureDelay(0.05);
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
        while (log.count("completed") + log.count("cancelled") + log.count("capture lost") == 0) {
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

// Half-second exposures with no delay after them and no focus step to wait
// for: each press after the first comes while the camera still exposes, and
// is made again until the camera takes it. The end comes once the last
// picture is in.
TEST_F(BridgeShotRealTimeTest, AFocusBracketWaitsForTheCameraToTakeEachShot) {
    sim::setPropertyValue(0x103, shutter(5, 10));
    device->loadProperties();
    proxy->focusBracket(3, 0, 0.0, false);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(log.events().back(), "completed");
    EXPECT_EQ(sim::savedPictures().size(), 3u);
    EXPECT_GT(presses(), 3) << "presses the busy camera refused";
}

// A camera lost a second into a minute's bulb: the capture ends then, with
// nothing released, and the picture that never came is counted.
TEST_F(BridgeShotRealTimeTest, ALostCameraEndsABulbAtOnce) {
    log.setHook([](const std::string& event) {
        if (event == "timer 59") {
            sim::dropConnection();
        }
    });
    proxy->customBracket({step(true, 60, 1, 6)}, false);
    ASSERT_TRUE(waitForEnd()) << "the end would come a minute later";
    const std::vector<std::string> events = log.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2],
              "not taken 1 of 1: busy 0, refused 0, not set 0, not stored 0, lost before sent 1");
    EXPECT_EQ(events.back(), "capture lost");
    for (const sim::JournalEntry& entry : sim::journal()) {
        EXPECT_NE(entry.call + " " + entry.args, "SendCommand command=0 param=0");
    }
}

// One-second exposures with no delay after them: each focus step is
// written once the camera has reported the exposure before it over.
TEST_F(BridgeShotRealTimeTest, EachFocusStepComesAfterTheExposureBeforeIt) {
    sim::setPropertyValue(0x103, shutter(10, 10));
    device->loadProperties();
    const std::int32_t start = sim::focusPosition();
    proxy->focusBracket(3, 5, 0.0, false);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(log.events().back(), "completed");
    double press = -1;
    int steps = 0;
    for (const sim::JournalEntry& entry : sim::journal()) {
        if (entry.call == "SendCommand" && entry.args == "command=0 param=1" && entry.result == 0) {
            press = entry.time;
        } else if (entry.call == "SetDeviceProperty" && entry.args.rfind("code=0x11f", 0) == 0) {
            ++steps;
            EXPECT_GE(entry.time - press, 1.0);
        }
    }
    EXPECT_EQ(steps, 2);
    const std::vector<sim::SavedPicture> pictures = sim::savedPictures();
    ASSERT_EQ(pictures.size(), 3u);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].focusPosition, start + 5 * std::int32_t(i));
    }
}

} // namespace

namespace {

// --- a bulb ends at once when the camera is lost or the capture cancelled ---------

TEST_F(BridgeShotTest, ABulbEndsAtOnceOnALostConnectionOrACancel) {
    const struct {
        const char* name;
        std::function<void(cli::SDKProxy&)> interrupt;
        std::vector<std::string> after; // the events from the interruption on
        double exposure;                // of the picture kept (0: none)
    } cases[] = {
        // The shutter is released at once; the picture is kept and the
        // step ends as a bulb step does.
        {"cancel",
         [](cli::SDKProxy& p) { p.cancel(); },
         {"sleep 1", "release", "sleep 1", "timer 0", "sleep 0.75", "cancelled"},
         1.0},
        // Nothing is released on a camera that is gone, the pauses end at
        // once, and the picture that never came is counted.
        {"lost",
         [](cli::SDKProxy&) {
             sim::dropConnection();
             sim::waitForNotifications();
         },
         {"lost Lost connection to KV-100 (USB)", "sleep 1", "sleep 1", "timer 0", "sleep 0.75",
          "not taken 1 of 1: busy 0, refused 0, not set 0, not stored 0, lost before sent 1",
          "capture lost"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        timeEvents();
        std::atomic<double> at{-1};
        log.setHook([&](const std::string& event) {
            {
                std::lock_guard lock(timesMutex);
                times.emplace_back(event, clock.now());
            }
            if (event == "timer 29") { // a second into the exposure
                at = clock.now();
                log.add("interrupted");
                c.interrupt(*proxy);
            }
        });
        proxy->customBracket({step(true, 30, 0, 0)}, false);
        clock.runUntilIdle();
        // The countdown's tick ("sleep 1") ends with the exposure.
        EXPECT_EQ(between("interrupted", "<end>"), c.after);
        // Nothing waits for the rest of the 30 s.
        EXPECT_EQ(timeOf(c.after.back()), at.load() + (c.exposure > 0 ? 1.0 + 0.75 : 0.0));
        clock.runFor(1.0);
        const std::vector<sim::SavedPicture> pictures = sim::savedPictures();
        if (c.exposure > 0) {
            ASSERT_EQ(pictures.size(), 1u);
            EXPECT_NEAR(pictures[0].exposureSeconds, c.exposure, 1e-9);
        }
    }
}

// A cancel made before the bulb's press: no exposure that would end as soon
// as it began; the step is left, not missed.
TEST_F(BridgeShotTest, ABulbIsNotStartedOnceACancelIsPending) {
    sim::setPropertyValue(0x103, 0); // in Bulb already: no wait for it
    log.setHook([this](const std::string& event) {
        if (event == "progress 0") {
            proxy->cancel();
        }
    });
    proxy->customBracket({step(true, 30, 0, 0)}, false);
    clock.runUntilIdle();
    EXPECT_EQ(log.count("press"), 0);
    EXPECT_EQ(log.countStarting("timer"), 0);
    const std::vector<std::string> events = log.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2],
              "not taken 0 of 0: busy 0, refused 0, not set 0, not stored 0, stopped 1");
    EXPECT_EQ(events.back(), "cancelled");
}

// --- the bulb countdown counts an exposure that happens ------------------------------

TEST_F(BridgeShotTest, TheBulbCountdownStartsAtThePress) {
    const struct {
        const char* name;
        std::function<void()> camera;
        bool pressed;
    } cases[] = {
        // Bulb comes into force 0.4 s after its write.
        {"slow camera", [this] { setTimings([](sim::Timings& t) { t.writeLatency = 0.4; }); },
         true},
        {"Bulb refused",
         [] { sim::failPropertyWrite(0x103, SCRSDK::CrError_Adaptor_InvalidProperty, 1); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.camera();
        proxy->customBracket({step(true, 3, 1, 6)}, false);
        clock.runUntilIdle();
        const std::vector<std::string> events = log.events();
        const auto press = std::find(events.begin(), events.end(), "press");
        const auto firstTimer = std::find_if(
            events.begin(), events.end(), [](const auto& e) { return e.rfind("timer", 0) == 0; });
        if (c.pressed) {
            ASSERT_NE(press, events.end());
            EXPECT_EQ(*firstTimer, "timer 3");
            EXPECT_LT(press, firstTimer);
        } else {
            EXPECT_EQ(press, events.end());
            EXPECT_EQ(firstTimer, events.end()) << "no countdown without an exposure";
        }
    }
}

// --- pictures that never arrive, counted as the files are ----------------------------

TEST_F(BridgeShotTest, PicturesThatNeverArriveAreCountedInPictures) {
    const struct {
        const char* name;
        std::function<void(cli::SDKProxy&)> start;
        std::string report;
    } cases[] = {
        // The first shot is taken and its picture never written; the camera
        // stays busy for the three others.
        {"focus bracket of 4", [](cli::SDKProxy& p) { p.focusBracket(4, 5, 0.0, false); },
         "not taken 4 of 4: busy 3, refused 0, not set 0, not stored 0, not sent 1"},
        // Three bursts of three pictures (mode 8 of the list: three pictures
        // a press): the first burst's pictures never come, the two other
        // bursts find the camera busy.
        {"combined bracket of 3 positions",
         [](cli::SDKProxy& p) { p.combinedBracket(3, 5, 8, 0.0, false); },
         "not taken 9 of 9: busy 6, refused 0, not set 0, not stored 0, not sent 3"},
        {"exposure bracket", [](cli::SDKProxy& p) { p.exposureBracket(8, 0.0, false); },
         "not taken 3 of 3: busy 0, refused 0, not set 0, not stored 0, not sent 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(cache.stillCaptureMode.possible.at(8), 0x40301u); // 3 pictures a press
        // A camera busy for ever: no picture is ever written.
        setTimings([](sim::Timings& t) { t.pictureWriteSeconds = 1e9; });
        c.start(*proxy);
        clock.runUntilIdle();
        const std::vector<std::string> events = log.events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2], c.report);
        EXPECT_EQ(events.back(), "completed");
    }
}

// --- focus moves only after the exposure -----------------------------------------

TEST_F(BridgeShotTest, TheFocusMovesOnlyOnceTheExposureIsOver) {
    const struct {
        const char* name;
        std::uint64_t shutter;
        std::function<void(cli::SDKProxy&)> start;
        double exposureEnd; // after the press
        double latest;      // the step, after the press, at the latest
        std::string before; // the event before the step
        int steps;
    } cases[] = {
        // Asked every 50 ms since the release; moved at the first answer
        // after the exposure.
        {"focus bracket, 2 s", shutter(20, 10),
         [](cli::SDKProxy& p) { p.focusBracket(3, 5, 0.0, false); }, 2.0,
         2.0 + cli::CameraDevice::exposurePoll, "sleep 0.05", 2},
        // Three 0.4 s exposures of a burst: the press is held until the
        // camera has written the burst (0.08 s after the last exposure),
        // and the step comes right after the release.
        {"combined bracket, 0.4 s", shutter(4, 10),
         [](cli::SDKProxy& p) { p.combinedBracket(2, 5, 8, 0.0, false); }, 1.2,
         1.28 + cli::CameraDevice::exposurePoll, "progress 1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // As the camera reports it.
        cli::CameraDevice* device = cli::currentCameraDevice();
        ASSERT_EQ(device->setShutterSpeedIndex(shutterPosition(c.shutter)).result, 0);
        clock.runFor(0.1);
        device->loadProperties();
        log.clear();
        std::vector<std::pair<std::string, double>> events;
        log.setHook([&](const std::string& event) {
            std::lock_guard lock(timesMutex);
            events.emplace_back(event, clock.now());
        });
        c.start(*proxy);
        clock.runUntilIdle();
        log.setHook(nullptr);
        double press = -1;
        int steps = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto& [event, time] = events[i];
            if (event == "press") {
                press = time;
            } else if (event.rfind("set nearFar", 0) == 0) {
                ++steps;
                EXPECT_GE(time, press + c.exposureEnd - 1e-9);
                EXPECT_LT(time, press + c.latest + 1e-9);
                EXPECT_EQ(events[i - 1].first, c.before);
            }
        }
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(log.countStarting("not taken"), 0);
        EXPECT_EQ(log.events().back(), "completed");
    }
}

// The camera stops answering (the SDK released) while it was exposing: the
// exposure it last reported is not waited for.
TEST_F(BridgeShotTest, AFocusStepDoesNotWaitForACameraThatNoLongerAnswers) {
    cli::CameraDevice* device = cli::currentCameraDevice();
    ASSERT_EQ(device->setShutterSpeedIndex(shutterPosition(shutter(100, 10))).result, 0);
    clock.runFor(0.1);
    device->loadProperties();
    log.clear();
    timeEvents();
    log.setHook([&](const std::string& event) {
        {
            std::lock_guard lock(timesMutex);
            times.emplace_back(event, clock.now());
        }
        if (event == "release" && log.count("release") == 1) {
            sim::waitForNotifications();
            EXPECT_EQ(device->shootingStatus(), cli::ShootingStatus::exposing);
            proxy->releaseSDK();
        }
    });
    proxy->focusBracket(2, 5, 0.0, false);
    clock.runUntilIdle();
    EXPECT_EQ(timeOf("set nearFar=0x5"), timeOf("release"));
    EXPECT_EQ(log.events().back(), "completed");
}

TEST_F(BridgeShotTest, AFocusStepTheCameraRefusesIsCountedAndItsShotNotTaken) {
    const struct {
        const char* name;
        bool simulate;
        std::size_t pictures;
    } cases[] = {{"capture", false, 3}, {"simulation", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The second focus step is refused.
        log.setHook([&](const std::string& event) {
            if (event == "progress 2") {
                sim::failPropertyWrite(0x11F, SCRSDK::CrError_Generic_InvalidParameter, 1);
            }
        });
        proxy->focusBracket(4, 5, 0.0, c.simulate);
        clock.runUntilIdle();
        std::vector<std::string> third = between("progress 1", "<end>");
        third = std::vector<std::string>(std::find(third.begin(), third.end(), "progress 2"),
                                         std::find(third.begin(), third.end(), "progress 3") + 1);
        // The refused step, its pause, no shot, the shot's delay.
        EXPECT_EQ(third, (std::vector<std::string>{"progress 2", "set nearFar=0x5", "sleep 0.25",
                                                   "sleep 0", "progress 3"}));
        EXPECT_EQ(sim::savedPictures().size(), c.pictures);
        const std::vector<std::string> events = log.events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2],
                  "not taken 1 of 4: busy 0, refused 0, not set 0, not stored 0, focus refused 1");
        EXPECT_EQ(events.back(), "completed");
    }
}

// --- a camera that is only exposing is waited for ----------------------------------

// The camera exposes 10 s while the device's cache still has the 1/125 s it
// read at the connection: the shot after the first comes while the camera
// exposes and is taken once it is free, not given up after the margin.
TEST_F(BridgeShotTest, AShotAfterALongExposureWaitsWhileTheCameraExposes) {
    sim::setPropertyValue(0x103, shutter(100, 10));
    timeEvents();
    proxy->focusBracket(2, 0, 0.0, false);
    clock.runUntilIdle();
    EXPECT_EQ(sim::savedPictures().size(), 2u);
    EXPECT_EQ(log.countStarting("not taken"), 0);
    EXPECT_EQ(log.events().back(), "completed");
}

// --- pictures are counted by the capture that took them ------------------------------

// The pictures of a capture are counted by that capture: it waits for
// them, also after a cancel, and one that the camera reports only after
// the capture's end is not counted by the next capture.
TEST_F(BridgeShotTest, APictureIsCountedByTheCaptureThatTookIt) {
    const struct {
        const char* name;
        std::function<void()> first; // a capture whose pictures come late
        std::string firstEnd;        // its report
        std::string end;             // its end
        double before = 0;           // seconds before the next capture
    } cases[] = {
        // The burst's pictures (2 s exposures) are written after the
        // capture's last pause: the capture waits for them.
        {"exposure bracket",
         [this] {
             useShutter(shutter(20, 10));
             proxy->exposureBracket(8, 0.0, false);
         },
         "not taken 3 of 3: busy 0, refused 0, not set 0, not stored 3 (Host storage is full)",
         "completed"},
        // A cancel waits for a slow card.
        {"cancelled focus bracket",
         [this] {
             setTimings([](sim::Timings& t) { t.pictureWriteSeconds = 2.0; });
             log.setHook([this](const std::string& event) {
                 if (event == "release") {
                     proxy->cancel();
                 }
             });
             proxy->focusBracket(3, 5, 0.0, false);
         },
         "not taken 1 of 1: busy 0, refused 0, not set 0, not stored 1 (Host storage is full)",
         "cancelled"},
        // A card slower than the wait: the picture comes after the end.
        {"focus bracket on a card slower than the wait",
         [this] {
             setTimings([](sim::Timings& t) { t.pictureWriteSeconds = 40.0; });
             proxy->focusBracket(1, 5, 0.0, false);
         },
         "not taken 1 of 1: busy 0, refused 0, not set 0, not stored 0, not sent 1", "completed",
         40.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        sim::failPictureWrites(ENOSPC); // the disk is full
        c.first();
        clock.runUntilIdle();
        log.setHook(nullptr);
        expectEnding(c.firstEnd, c.end);
        clock.runFor(c.before);
        sim::waitForNotifications(); // what the camera had still to report
        // The next capture, with room on the disk, takes every picture.
        sim::clearFailures();
        sim::setTimings(sim::Timings{});
        useShutter(shutter(1, 125));
        proxy->focusBracket(1, 0, 0.0, false);
        clock.runUntilIdle();
        EXPECT_EQ(log.countStarting("not taken"), 0) << log.events()[log.events().size() - 2];
        EXPECT_EQ(log.events().back(), "completed");
    }
}

} // namespace

namespace {

// Positions of the default drive-mode list: continuous brackets of 3, 5
// and 9 pictures.
constexpr std::int32_t kBracketOf3 = 8;
constexpr std::int32_t kBracketOf5 = 9;
constexpr std::int32_t kBracketOf9 = 10;

// --- a burst is held until the camera has shot it ----------------------------------

TEST_F(BridgeShotTest, ABracketIsWholeAtEveryShutterSpeed) {
    const struct {
        const char* name;
        std::uint64_t shutter;
        std::function<void(cli::SDKProxy&)> start;
        std::size_t pictures;
    } cases[] = {
        {"combined 3 x 3 at 1/4 s", shutter(1, 4),
         [](cli::SDKProxy& p) { p.combinedBracket(3, 5, kBracketOf3, 0.0, false); }, 9},
        {"combined 3 x 3 at 0.8 s", shutter(8, 10),
         [](cli::SDKProxy& p) { p.combinedBracket(3, 5, kBracketOf3, 0.0, false); }, 9},
        {"combined 3 x 3 at 2 s", shutter(20, 10),
         [](cli::SDKProxy& p) { p.combinedBracket(3, 5, kBracketOf3, 0.0, false); }, 9},
        {"combined 3 x 3 at 10 s", shutter(100, 10),
         [](cli::SDKProxy& p) { p.combinedBracket(3, 5, kBracketOf3, 0.0, false); }, 9},
        {"combined 3 x 9 at 1/6 s", shutter(1, 6),
         [](cli::SDKProxy& p) { p.combinedBracket(3, 5, kBracketOf9, 0.0, false); }, 27},
        {"exposure 3 at 2 s", shutter(20, 10),
         [](cli::SDKProxy& p) { p.exposureBracket(kBracketOf3, 0.0, false); }, 3},
        {"exposure 5 at 2 s", shutter(20, 10),
         [](cli::SDKProxy& p) { p.exposureBracket(kBracketOf5, 0.0, false); }, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        useShutter(c.shutter);
        c.start(*proxy);
        clock.runUntilIdle();
        EXPECT_EQ(sim::savedPictures().size(), c.pictures);
        EXPECT_EQ(log.countStarting("not taken"), 0);
        EXPECT_EQ(log.events().back(), "completed");
        // Each press is released once the camera reports its burst written:
        // at the first look after the last picture.
        const std::vector<sim::SavedPicture> pictures = sim::savedPictures();
        std::vector<double> releases;
        for (const sim::JournalEntry& entry : sim::journal()) {
            if (entry.call == "SendCommand" && entry.args == "command=0 param=0") {
                releases.push_back(entry.time);
            }
        }
        ASSERT_EQ(releases.size() * (c.pictures / releases.size()), pictures.size());
        const std::size_t perPress = pictures.size() / releases.size();
        for (std::size_t i = 0; i < releases.size(); ++i) {
            const double written = pictures[(i + 1) * perPress - 1].time;
            EXPECT_GE(releases[i], written - 1e-9) << i;
            EXPECT_LT(releases[i], written + cli::CameraDevice::exposurePoll + 1e-9) << i;
        }
    }
}

// The exact order of a held burst: the camera is asked every 50 ms until it
// reports the burst written (three 0.1 s exposures 0.1 s apart, each
// picture written 0.08 s after its exposure: ready at 0.38 s).
TEST_F(BridgeShotTest, ABurstIsHeldWhileTheCameraShootsIt) {
    useShutter(shutter(1, 10));
    sim::setPropertyValues(0x10E, {0x1, 0x40301});
    proxy->combinedBracket(1, 0, 1, 0.5, false);
    clock.runUntilIdle();
    std::vector<std::string> expected = {"set positionKey=0x2", "set driveMode=0x40301", "sleep 1",
                                         "progress 0", "press"};
    expected.insert(expected.end(), 8, "sleep 0.05");
    expected.insert(expected.end(), {"release", "sleep 0.5", "sleep 1", "set positionKey=0x2",
                                     "set driveMode=0x1", "completed"});
    EXPECT_THAT(log.events(), ::testing::ElementsAreArray(expected));
    EXPECT_EQ(sim::savedPictures().size(), 3u);
}

// A burst the camera does not finish within its own length and the margin
// (here a camera 5 s between the shots of a burst) is released then; the
// frames it did not shoot are counted as such, not as pictures lost.
TEST_F(BridgeShotTest, ABurstTheCameraCutsShortIsCountedAsNotShot) {
    setTimings([](sim::Timings& t) { t.burstInterval = 5.0; });
    proxy->exposureBracket(kBracketOf3, 0.0, false);
    clock.runUntilIdle();
    EXPECT_EQ(sim::savedPictures().size(), 1u);
    expectEnding("not taken 2 of 3: busy 0, refused 0, not set 0, not stored 0, not shot 2",
                 "completed");
}

// --- the drive mode is in force before the press ------------------------------------

TEST_F(BridgeShotTest, ABracketPressesOnlyOnceItsDriveModeIsInForce) {
    const struct {
        const char* name;
        std::function<void()> camera;
        std::function<void(cli::SDKProxy&)> start;
        std::size_t pictures;
        std::string report; // empty: none
    } cases[] = {
        {"combined, applied 2 s late",
         [this] { setTimings([](sim::Timings& t) { t.writeLatency = 2.0; }); },
         [](cli::SDKProxy& p) { p.combinedBracket(3, 5, kBracketOf3, 0.0, false); }, 9, ""},
        {"exposure, applied 2 s late",
         [this] { setTimings([](sim::Timings& t) { t.writeLatency = 2.0; }); },
         [](cli::SDKProxy& p) { p.exposureBracket(kBracketOf3, 0.0, false); }, 3, ""},
        {"combined, refused",
         [] { sim::failPropertyWrite(0x10E, SCRSDK::CrError_Adaptor_InvalidProperty, 1); },
         [](cli::SDKProxy& p) { p.combinedBracket(3, 5, kBracketOf3, 0.0, false); }, 0,
         "not taken 9 of 9: busy 0, refused 0, not set 9, not stored 0"},
        {"exposure, refused",
         [] { sim::failPropertyWrite(0x10E, SCRSDK::CrError_Adaptor_InvalidProperty, 1); },
         [](cli::SDKProxy& p) { p.exposureBracket(kBracketOf3, 0.0, false); }, 0,
         "not taken 3 of 3: busy 0, refused 0, not set 3, not stored 0"},
        {"combined, never applied",
         [this] { setTimings([](sim::Timings& t) { t.writeLatency = 10.0; }); },
         [](cli::SDKProxy& p) { p.combinedBracket(2, 5, kBracketOf3, 0.0, false); }, 0,
         "not taken 6 of 6: busy 0, refused 0, not set 6, not stored 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.camera();
        c.start(*proxy);
        clock.runUntilIdle();
        clock.runFor(15.0); // the drive mode set back
        const std::vector<sim::SavedPicture> pictures = sim::savedPictures();
        EXPECT_EQ(pictures.size(), c.pictures);
        for (const sim::SavedPicture& picture : pictures) {
            EXPECT_EQ(picture.driveMode, 0x40301u);
        }
        expectEnding(c.report, "completed");
        if (!c.report.empty()) {
            EXPECT_EQ(log.count("press"), 0);
        }
        EXPECT_EQ(sim::propertyValue(0x10E), 0x1u);
    }
}

// --- each focus step is made before its shot -------------------------------------------

TEST_F(BridgeShotTest, EachFocusStepIsMadeBeforeItsShot) {
    // The focus drive applies each step 2 s after it was asked for.
    setTimings([](sim::Timings& t) { t.writeLatency = 2.0; });
    const std::int32_t start = sim::focusPosition();
    proxy->focusBracket(4, 4, 0.0, false);
    clock.runUntilIdle();
    std::vector<std::int32_t> positions;
    for (const sim::SavedPicture& picture : sim::savedPictures()) {
        positions.push_back(picture.focusPosition);
    }
    EXPECT_EQ(positions, (std::vector<std::int32_t>{start, start + 4, start + 8, start + 12}));
    EXPECT_EQ(log.countStarting("not taken"), 0);
    EXPECT_EQ(log.events().back(), "completed");
}

// --- a cancel or a loss during the wait for pictures -------------------------------

// A cancel stops a capture after the shot under way, not the pictures of
// the presses made: the end waits for them. A lost camera ends it at once,
// and the pictures it had not sent went with it.
TEST_F(BridgeShotTest, TheEndWaitsForThePicturesOfThePressesMadeUnlessTheCameraIsLost) {
    const struct {
        const char* name;
        bool afterShot; // at the last shot's release, else in the wait for its picture
        std::function<void(cli::SDKProxy&)> interrupt;
        std::string report; // empty: none
        std::string end;
        std::size_t picturesAtEnd;
    } cases[] = {
        {"cancel during the last shot", true, [](cli::SDKProxy& p) { p.cancel(); }, "", "cancelled",
         2},
        {"cancel while its picture is written", false, [](cli::SDKProxy& p) { p.cancel(); }, "",
         "completed", 2},
        {"camera lost while its picture is written", false,
         [](cli::SDKProxy&) {
             sim::dropConnection();
             sim::waitForNotifications();
         },
         "not taken 1 of 2: busy 0, refused 0, not set 0, not stored 0, lost before sent 1",
         "capture lost", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        useShutter(shutter(20, 10)); // each picture is written 2.08 s after its press
        std::atomic<bool> lastShot{false};
        std::atomic<bool> done{false};
        std::atomic<std::size_t> picturesAtEnd{0};
        log.setHook([&](const std::string& event) {
            if (event == "release" && log.count("release") == 2) {
                lastShot = true;
            }
            const bool now = c.afterShot ? event == "release" : event == "sleep 0.1";
            if (lastShot && now && !done.exchange(true)) {
                c.interrupt(*proxy);
            }
            if (event == c.end) {
                picturesAtEnd = sim::savedPictures().size();
            }
        });
        proxy->focusBracket(2, 0, 0.0, false);
        clock.runUntilIdle();
        log.setHook(nullptr);
        EXPECT_TRUE(done);
        expectEnding(c.report, c.end);
        EXPECT_EQ(picturesAtEnd.load(), c.picturesAtEnd);
    }
}

// A step the camera does not make (the end of the focus range) is counted,
// and its shot not taken: it would repeat the position before.
TEST_F(BridgeShotTest, AFocusStepTheCameraDoesNotMakeIsCounted) {
    sim::setFocusPosition(sim::kFocusMax - 6);
    proxy->focusBracket(3, 4, 0.0, false);
    clock.runUntilIdle();
    std::vector<std::int32_t> positions;
    for (const sim::SavedPicture& picture : sim::savedPictures()) {
        positions.push_back(picture.focusPosition);
    }
    EXPECT_EQ(positions, (std::vector<std::int32_t>{sim::kFocusMax - 6, sim::kFocusMax - 2}));
    expectEnding("not taken 1 of 3: busy 0, refused 0, not set 0, not stored 0, focus refused 1",
                 "completed");
}

} // namespace
