// The model's end of the background work as the window closes, in virtual
// time: each capture type caught in the middle of a shot, a bulb exposure,
// the live view, SDK start-up and a scan under way, and the delayed
// connected step. Each must end within the bound, leave the shutter up and
// the picture taken, change nothing the model shows, and let the shell
// disconnect and release the SDK with nothing called after it.
#include "bridge/shutdown_test_support.h"
#include "camera_test_support.h"

#include "device/SDKProxy.h"
#include "platform/Dispatch.h"

#include <QDateTime>

#include <future>
#include <thread>

namespace sim = SCRSDK::sim;
using camera::CameraState;
using camera::CaptureType;
using camera_test::CameraTest;
using shutdown_test::callsFrom;
using shutdown_test::expectShutterReleased;
using shutdown_test::shutterCommands;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

const std::vector<std::string> kShownProperties = {"state",
                                                   "captureState",
                                                   "message",
                                                   "cameraName",
                                                   "isScanning",
                                                   "isConnected",
                                                   "canConnect",
                                                   "isBusyCapturing",
                                                   "isSimulating",
                                                   "captureProgress",
                                                   "captureCountdown",
                                                   "timerProgress",
                                                   "totalBracketCount"};

class CameraShutdownTest : public CameraTest {
protected:
    // Advances until the SDK command list holds a command beginning with
    // `prefix` `occurrence` times.
    void advanceUntilCommand(const std::string& prefix, int occurrence = 1) {
        const auto seen = [&] {
            int count = 0;
            for (const std::string& event : log.events()) {
                count += event.rfind(prefix, 0) == 0 ? 1 : 0;
            }
            return count >= occurrence;
        };
        ASSERT_TRUE(advanceUntil(seen)) << prefix;
    }

    // Ends the background work on the main thread, as the shell would on
    // the global queue; the model's changes are recorded from here on.
    bool end(double timeout = 1.0) {
        pump(); // reports already on their way are shown first
        changes.clear();
        return camera->endBackgroundWork(timeout);
    }

    // Nothing the model shows changes any more, also when time passes.
    void expectNothingShownChanges() {
        advance(30);
        EXPECT_THAT(changes.ofAll(kShownProperties), IsEmpty());
    }

    // The rest of the shell's order: disconnect on the main thread, then
    // release the SDK; nothing calls the SDK afterwards.
    void disconnectReleaseAndExpectSilence() {
        camera->disconnectCamera();
        pump();
        sim::waitForNotifications();
        const std::size_t releasedAt = sim::journal().size();
        EXPECT_TRUE(camera->sdk->releaseSDK());
        advance(60);
        EXPECT_THAT(callsFrom(releasedAt), ElementsAreArray({"Release "}));
    }

    // Selects a program of these steps: (shutter speed or bulb seconds, bulb).
    void selectProgram(const std::vector<std::pair<std::int64_t, bool>>& steps) {
        camera->programs->addProgram();
        std::shared_ptr<camera::Program> program = camera->programs->programs().back();
        for (const auto& [shutter, bulb] : steps) {
            program->addStep(shutter, 1, 2, 1.0);
            program->steps().back()->isBulb = bulb;
        }
        camera->programs->selectedProgram = program;
    }
};

struct CaptureCase {
    const char* name;
    CaptureType type;
    // Bulb steps of a program, in whole seconds; empty for the brackets.
    std::vector<std::pair<std::int64_t, bool>> program;
    bool simulate;
    // Caught this many seconds after the SDK command beginning with
    // `catchAfter` has been made so many times.
    std::string catchAfter;
    int occurrence;
    double then;
    // Pictures at the end; a burst counts as at least one.
    std::size_t pictures;
    bool burst = false;
};

void PrintTo(const CaptureCase& c, std::ostream* os) {
    *os << c.name;
}

class CameraShutdownCaptureTest : public CameraShutdownTest,
                                  public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CameraShutdownCaptureTest, EndsWithTheShutterUpAndTheModelAsItWas) {
    const CaptureCase& c = GetParam();
    startUpAndConnect();
    camera->captureType = c.type;
    if (c.type == CaptureType::exposure || c.type == CaptureType::combined) {
        ASSERT_GT(camera->bracketCaptureModeValues().size(), 1);
        camera->bracketCaptureModeValue = camera->bracketCaptureModeValues().at(1).index;
    }
    if (!c.program.empty()) {
        selectProgram(c.program);
    }
    camera->startCapture(10, 4, c.simulate, 30.0);
    ASSERT_TRUE(camera->isBusyCapturing());
    advanceUntilCommand(c.catchAfter, c.occurrence);
    advance(c.then); // the reports so far reach the model
    const QString progress = camera->captureProgress();
    const QString timer = camera->timerProgress();

    EXPECT_TRUE(end());
    EXPECT_FALSE(camera->sdk->isCapturing());
    expectShutterReleased();
    if (c.burst) {
        EXPECT_GE(sim::savedPictures().size(), 1u);
    } else {
        EXPECT_EQ(sim::savedPictures().size(), c.pictures);
    }
    expectNothingShownChanges();
    // The window is closing: the texts stay, the capture shows as busy.
    EXPECT_EQ(camera->captureProgress(), progress);
    EXPECT_EQ(camera->timerProgress(), timer);
    EXPECT_TRUE(camera->isBusyCapturing());

    disconnectReleaseAndExpectSilence();
}

INSTANTIATE_TEST_SUITE_P(Captures, CameraShutdownCaptureTest,
                         ::testing::ValuesIn(std::vector<CaptureCase>{
                             {"FocusBracketInTheDelayAfterItsSecondShot",
                              CaptureType::focus,
                              {},
                              false,
                              "release",
                              2,
                              0.5,
                              2},
                             {"SimulatedFocusBracketAfterAFocusMove",
                              CaptureType::focus,
                              {},
                              true,
                              "set nearFar",
                              2,
                              0.5,
                              0},
                             {"ExposureBracketInItsDelay",
                              CaptureType::exposure,
                              {},
                              false,
                              "set driveMode=0x1",
                              1,
                              0.5,
                              0,
                              true},
                             {"CombinedBracketWithTheShutterHeld",
                              CaptureType::combined,
                              {},
                              false,
                              "press",
                              1,
                              0.5,
                              0,
                              true},
                             {"ProgramInABulbExposure",
                              CaptureType::program,
                              {{30, true}, {10, false}},
                              false,
                              "press",
                              1,
                              5,
                              1},
                             {"SimulatedProgramInABulbStep",
                              CaptureType::program,
                              {{30, true}},
                              true,
                              "set iso",
                              1,
                              5,
                              0},
                         }),
                         [](const ::testing::TestParamInfo<CaptureCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CameraShutdownTest, TheLiveViewStopsAndTheLastFrameStays) {
    startUpAndConnect();
    advance(2);
    const QDateTime lastFrame = camera->imageProviderPrimary->ciImageChanged();
    ASSERT_TRUE(lastFrame.isValid());

    EXPECT_TRUE(end());
    advance(5);
    EXPECT_EQ(camera->imageProviderPrimary->ciImageChanged(), lastFrame);
    EXPECT_FALSE(camera->imageProviderPrimary->ciImage().isNull());
    EXPECT_EQ(clock.activeBlocks(), 0);
    disconnectReleaseAndExpectSilence();
}

TEST_F(CameraShutdownTest, AStartUpThatHasNotBegunNeverStartsTheSdk) {
    makeCamera(); // the start-up block waits for the clock
    EXPECT_TRUE(end());
    expectNothingShownChanges();
    EXPECT_EQ(camera->state(), CameraState::initialising);
    EXPECT_EQ(camera->message(), "Initialising SDK...");
    EXPECT_THAT(log.events(), Not(Contains("Init")));
    EXPECT_FALSE(camera->sdk->releaseSDK()); // never started: nothing to release
}

// SDK start-up and a scan are caught inside their SDK call, with the end
// called from another thread as the shell does: the call is waited for,
// and its result reaches the model no more.
TEST_F(CameraShutdownTest, AStartUpOrAScanUnderWayIsWaitedForAndItsResultDropped) {
    struct Case {
        const char* call;
        CameraState state;
        const char* message;
    };
    for (const Case& c :
         {Case{"Init", CameraState::initialising, "Initialising SDK..."},
          Case{"EnumCameraObjects", CameraState::scanning, "Scanning for cameras..."}}) {
        SCOPED_TRACE(c.call);
        TearDown();
        SetUp();
        std::future<bool> ended;
        log.setHook([&](const std::string& event) {
            if (event != c.call) {
                return;
            }
            // On the block's thread, inside the SDK call.
            ended = std::async(std::launch::async, [this] { return camera->endBackgroundWork(5); });
            while (!camera->sdk->isEndingBackgroundWork()) {
                std::this_thread::yield();
            }
            // It waits for this block, which is still inside the call.
            EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        });
        makeCamera();
        advance(5);
        log.setHook(nullptr);
        ASSERT_TRUE(ended.valid());
        EXPECT_TRUE(ended.get());
        EXPECT_EQ(clock.activeBlocks(), 0);
        EXPECT_EQ(camera->state(), c.state);
        EXPECT_EQ(camera->message(), c.message);
        EXPECT_TRUE(camera->isScanning());
        EXPECT_EQ(log.count("EnumCameraObjects"), c.state == CameraState::scanning ? 1 : 0);
        changes.clear();
        expectNothingShownChanges();
        const std::size_t releasedAt = sim::journal().size();
        EXPECT_TRUE(camera->sdk->releaseSDK());
        advance(10);
        EXPECT_THAT(callsFrom(releasedAt), ElementsAreArray({"Release "}));
    }
}

TEST_F(CameraShutdownTest, TheDelayedConnectedStepDoesNotRunAfterTheEnd) {
    startUp();
    camera->connectCamera();
    advance(0.5); // the connected step is due half a second later
    log.clear();
    EXPECT_TRUE(end());
    expectNothingShownChanges();
    EXPECT_EQ(camera->state(), CameraState::connecting);
    EXPECT_FALSE(camera->isConnected());
    EXPECT_THAT(log.events(), IsEmpty()); // no live-view quality, no value lists
    disconnectReleaseAndExpectSilence();
}

// The shell's whole order on the virtual clock, its background step being
// a block of that clock: 0.2 s, the end, the disconnection on the main
// thread, 0.1 s, the release on the main thread.
TEST_F(CameraShutdownTest, TheShellsOrderFromABlockOfTheClock) {
    startUpAndConnect();
    selectProgram({{30, true}});
    camera->captureType = CaptureType::program;
    camera->startCapture(1, 4, false, 0.5);
    advanceUntilCommand("press");
    std::vector<std::string> order;
    std::size_t releasedAt = 0;
    clock.async([&] {
        clock.sleep(0.2);
        order.push_back(camera->endBackgroundWork(1.0) ? "ended" : "timed out");
        platform::dispatch::syncMain([&] {
            camera->disconnectCamera();
            order.push_back("disconnected");
        });
        clock.sleep(0.1);
        platform::dispatch::syncMain([&] {
            releasedAt = sim::journal().size();
            order.push_back(camera->sdk->releaseSDK() ? "released" : "not released");
        });
    });
    ASSERT_TRUE(advanceUntil([&] { return order.size() == 3; }, 5));
    EXPECT_THAT(order, ElementsAreArray({"ended", "disconnected", "released"}));
    advance(60);
    EXPECT_THAT(callsFrom(releasedAt), ElementsAreArray({"Release "}));
    expectShutterReleased();
    EXPECT_EQ(sim::savedPictures().size(), 1u);
}

TEST_F(CameraShutdownTest, TheModelCanGoRightAfterTheEnd) {
    startUpAndConnect();
    camera->captureType = CaptureType::focus;
    camera->startCapture(5, 4, false, 10.0);
    advanceUntilCommand("press");
    EXPECT_TRUE(end());
    camera.reset();
    advance(30); // nothing left to report to it
    expectShutterReleased();
    EXPECT_EQ(shutterCommands().size(), 2u);
}

} // namespace
