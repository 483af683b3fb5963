// The model's connection state machine over the real bridge and the
// simulated camera: start-up, scanning, connecting (with its delayed step),
// disconnecting, and a camera that drops the connection by itself.
#include "camera_test_support.h"

#include "device/SDKProxy.h"
#include "scrsdk/sdk.h"

#include <QDir>
#include <QTemporaryDir>

namespace sim = SCRSDK::sim;
using camera::CameraState;
using camera::CaptureState;
using camera_test::CameraTest;
using camera_test::hex;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// The expected version text from the packed SDK value: the top three bytes are major, minor and
// patch, and the low byte is dropped. For example, 0x01020300 gives "1.2.3". The model's
// sdkVersion() must match this exactly.
QString sdkVersionText() {
    const std::uint32_t raw = SCRSDK::GetSDKVersion();
    return QString("%1.%2.%3")
        .arg((raw >> 24) & 0xFF)
        .arg((raw >> 16) & 0xFF)
        .arg((raw >> 8) & 0xFF);
}

using CameraConnectionTest = CameraTest;

// Right after construction the model already reports scanning, but Init has not run yet, because
// the SDK start is queued on the background queue. The programs object points back at this camera,
// and the bridge hands events to the camera's own delegate.
TEST_F(CameraConnectionTest, ConstructionEndsInitialisingWithTheSdkStartingInTheBackground) {
    makeCamera();
    EXPECT_EQ(camera->state(), CameraState::initialising);
    EXPECT_EQ(camera->message(), "Initialising SDK...");
    EXPECT_TRUE(camera->isScanning());
    EXPECT_FALSE(camera->isInitialised());
    EXPECT_EQ(camera->programs->camera, camera.get());
    EXPECT_EQ(camera->sdk->delegate(), camera->delegate());
    EXPECT_EQ(sdkCallCount("Init"), 0); // not yet run: it waits for the background queue
}

TEST_F(CameraConnectionTest, StartUpWithACameraEndsAvailable) {
    // The change record starts only after construction, so "initialising" never appears in it. The
    // message list holds the scan and count texts, and the state list holds the three steps from
    // initialised to available.
    startUp(); // the record starts after construction, in `initialising`
    EXPECT_THAT(changes.of("message"), ElementsAre("Scanning for cameras...",
                                                   "Camera enumeration successful, 1 detected."));
    EXPECT_THAT(changes.of("state"), ElementsAre("initialised", "scanning", "available"));
    EXPECT_EQ(camera->cameraName(), std::optional<QString>("KV-100 (USB)"));
    EXPECT_TRUE(camera->canConnect());
    EXPECT_FALSE(camera->isScanning());
    EXPECT_TRUE(camera->isInitialised());
    // The version shown is derived from GetSDKVersion, not stored in the test.
    EXPECT_EQ(camera->sdkVersion(), sdkVersionText());
    // The capture state stays unavailable until a connection exists, even though a camera was
    // found.
    EXPECT_EQ(camera->captureState(), CaptureState::unavailable);
    EXPECT_FALSE(camera->isConnected());
}

// Both ways of finding nothing end in noCamera with no name and no connect offered. They differ
// only in the message: a missing list gives the retry hint, while an empty list still reports a
// successful enumeration of 0.
TEST_F(CameraConnectionTest, StartUpWithoutACameraEndsInNoCamera) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no list", [] { sim::setEnumerationAnswersNoList(true); },
         "No cameras detected. Connect a camera and retry."},
        {"empty list", [] { sim::setCameras({}); }, "Camera enumeration successful, 0 detected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh fixture, because startUp would otherwise run over the previous
        // case's camera. On the first pass this also tears down the fixture gtest set up. The last
        // case's fixture is torn down by gtest after the test.
        TearDown();
        SetUp();
        // The arrangement must come after SetUp, which resets the simulator, and before startUp,
        // which enumerates.
        c.arrange();
        startUp();
        EXPECT_EQ(camera->state(), CameraState::noCamera);
        EXPECT_EQ(camera->message(), c.message);
        EXPECT_EQ(camera->cameraName(), std::nullopt);
        EXPECT_FALSE(camera->canConnect());
        EXPECT_EQ(camera->captureState(), CaptureState::unavailable);
        EXPECT_FALSE(camera->isScanning());
    }
}

TEST_F(CameraConnectionTest, SdkStartFailureStillScansWithAnEmptyVersion) {
    // Init fails, yet the model still becomes initialised and enumerates once. The version text
    // stays empty because the SDK never started.
    sim::failCall("Init", SCRSDK::CrError_Generic);
    makeCamera();
    ASSERT_TRUE(advanceUntil([this] { return camera->isInitialised(); }));
    advance(1.0);
    EXPECT_EQ(camera->sdkVersion(), "");
    EXPECT_EQ(sdkCallCount("EnumCameraObjects"), 1);
    // The enumeration fails on the released SDK: only its text is shown.
    EXPECT_TRUE(camera->message().startsWith("Failed to EnumCameraObjects: 0x"));
    // No answer was applied, so the state stays at scanning, where the enumeration step put it.
    EXPECT_EQ(camera->state(), CameraState::scanning);
    EXPECT_TRUE(camera->isScanning());
}

TEST_F(CameraConnectionTest, FailedEnumerationLeavesTheStateWhereItWas) {
    sim::setEnumerationAnswersNoList(true);
    startUp();
    ASSERT_EQ(camera->state(), CameraState::noCamera);
    // The final argument limits the failure to one call, so later scans in other tests are
    // unaffected.
    sim::failCall("EnumCameraObjects", SCRSDK::CrError_Generic, 1);
    camera->scanForCameras();
    advance(1.0);
    // A failed enumeration neither changes the state nor clears isScanning. The message shows the
    // error as uppercase hex, for example "0x" followed by the code from asprintf.
    EXPECT_EQ(camera->state(), CameraState::noCamera);
    EXPECT_TRUE(camera->isScanning());
    EXPECT_EQ(camera->message(), QString::asprintf("Failed to EnumCameraObjects: 0x%X",
                                                   std::uint32_t(SCRSDK::CrError_Generic)));
}

TEST_F(CameraConnectionTest, AScanFromNoCameraFindsACameraPluggedInLater) {
    sim::setEnumerationAnswersNoList(true);
    startUp();
    sim::setEnumerationAnswersNoList(false);
    changes.clear();
    // A scan started from noCamera keeps that state while it runs. That is why the record below
    // holds only "available" and never passes through scanning.
    camera->scanForCameras();
    EXPECT_EQ(camera->message(), "Scanning for cameras...");
    EXPECT_EQ(camera->state(), CameraState::noCamera); // until the result arrives
    ASSERT_TRUE(advanceUntil([this] { return !camera->isScanning(); }));
    EXPECT_THAT(changes.of("state"), ElementsAre("available"));
    EXPECT_TRUE(camera->canConnect());
}

TEST_F(CameraConnectionTest, WritingTheCurrentStateRunsItsActionAgain) {
    startUp();
    ASSERT_EQ(sdkCallCount("EnumCameraObjects"), 1);
    camera->state = CameraState::scanning;
    camera->state = CameraState::scanning;
    // Startup made one enumeration, and each of the two writes of the same state starts another,
    // for three in all.
    ASSERT_TRUE(advanceUntil([this] { return sdkCallCount("EnumCameraObjects") == 3; }));
    // The extra 0.1 s lets the last enumeration's result be applied before the state is read.
    advance(0.1);
    EXPECT_EQ(camera->state(), CameraState::available);
    // The same for a state whose action only sets the capture state.
    changes.clear();
    // Writing available again reruns its action, so captureState is reported again even though its
    // value is unchanged.
    camera->state = CameraState::available;
    EXPECT_THAT(changes.of("captureState"), ElementsAre("unavailable"));
}

TEST_F(CameraConnectionTest, ConnectingWaitsOneSecondThenReadsTheCamera) {
    startUp();
    changes.clear();
    log.clear();
    camera->connectCamera();
    const double requested = clock.now();
    EXPECT_EQ(camera->message(), "Connecting to KV-100 (USB)...");
    EXPECT_EQ(camera->state(), CameraState::connecting);

    // At 0.95 s the delayed step has not run yet: there is no connection and no live-view quality
    // command has been sent.
    advance(0.95);
    EXPECT_EQ(camera->state(), CameraState::connecting);
    EXPECT_FALSE(camera->isConnected());
    EXPECT_THAT(sdkCommands(), Not(Contains("set liveViewQuality=0x0")));

    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));
    // The connected state arrives 1 s after the request, give or take 0.02 s for the fixture's
    // time steps.
    EXPECT_NEAR(clock.now() - requested, 1.0, 0.02);
    EXPECT_TRUE(camera->isConnected());
    EXPECT_EQ(camera->message(), "Connected to KV-100 (USB)");
    EXPECT_EQ(camera->captureState(), CaptureState::ready);
    // isConnected becomes true before the "Connected" message and the state change, and
    // captureState becomes ready last.
    EXPECT_THAT(changes.ofAll({"state", "isConnected", "message", "captureState"}),
                ElementsAre("message=Connecting to KV-100 (USB)...", "state=connecting",
                            "isConnected=true", "message=Connected to KV-100 (USB)",
                            "state=connected", "captureState=ready"));

    // Quality first, then the camera's own positions sent back: shutter
    // speed, aperture, ISO.
    const cli::PropertyCache cache = cli::currentCameraDevice()->cacheSnapshot();
    // The commands are read after connecting, so they include everything sent during the delayed
    // step.
    const std::vector<std::string> commands = sdkCommands();
    // Only the tail starting at the quality command is checked. Commands sent earlier in the
    // connection are not part of this order.
    const auto quality = std::find(commands.begin(), commands.end(), "set liveViewQuality=0x0");
    ASSERT_NE(quality, commands.end());
    EXPECT_THAT(std::vector<std::string>(quality, commands.end()),
                ElementsAre("set liveViewQuality=0x0",
                            "set shutter=" + hex(cache.shutterSpeed.current),
                            "set fNumber=" + hex(cache.fNumber.current),
                            "set iso=" + hex(cache.isoSensitivity.current)));
}

TEST_F(CameraConnectionTest, ConnectingTextShowsAQuestionMarkWithoutACameraName) {
    sim::setEnumerationAnswersNoList(true);
    startUp();
    camera->connectCamera();
    // With no camera name, the text falls back to "?".
    EXPECT_EQ(camera->message(), "Connecting to ?...");
    // No device object: the bridge reports nothing and the model waits.
    advance(2.0);
    EXPECT_EQ(camera->state(), CameraState::connecting);
}

TEST_F(CameraConnectionTest, ARefusedConnectionReturnsToAvailableForAnotherTry) {
    startUp();
    // The connect fails once with a timeout, so the second connectCamera below succeeds.
    sim::failCall("Connect", SCRSDK::CrError_Connect_TimeOut, 1);
    changes.clear();
    camera->connectCamera();
    // Applied in a hop to the main queue, not inside the request.
    EXPECT_EQ(camera->state(), CameraState::connecting);
    // The failure is applied only when the main queue is pumped. It returns the model to available
    // with a "failed." message and no capture.
    pump();
    EXPECT_EQ(camera->state(), CameraState::available);
    EXPECT_EQ(camera->message(), "Connection to KV-100 (USB) failed.");
    EXPECT_EQ(camera->captureState(), CaptureState::unavailable);
    EXPECT_FALSE(camera->isConnected());

    camera->connectCamera();
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));
    EXPECT_EQ(camera->message(), "Connected to KV-100 (USB)");
}

TEST_F(CameraConnectionTest, DisconnectingReturnsToAvailable) {
    startUpAndConnect();
    // A live-view image is set beforehand so the test can show that disconnecting clears it.
    camera->liveViewImage = QImage(4, 4, QImage::Format_RGB32);
    changes.clear();
    camera->disconnectCamera();
    EXPECT_EQ(camera->message(), "Disconnecting from KV-100 (USB)...");
    // The disconnecting flag is set as soon as the request is made. It stays set after the model
    // reaches available and is cleared only by the next connectCamera.
    EXPECT_TRUE(camera->isDisconnnecting);
    pump();
    EXPECT_EQ(camera->state(), CameraState::available);
    EXPECT_EQ(camera->message(), "Disconnected from KV-100 (USB)");
    EXPECT_FALSE(camera->isConnected());
    EXPECT_EQ(camera->liveViewImage(), std::nullopt);
    EXPECT_EQ(camera->captureState(), CaptureState::unavailable);
    EXPECT_TRUE(camera->canConnect());
    EXPECT_TRUE(camera->isDisconnnecting); // until the next connection
    EXPECT_THAT(changes.of("state"), ElementsAre("disconnecting", "available"));

    // "Connect" again reaches the same camera without a scan.
    sim::waitForNotifications();
    camera->connectCamera();
    EXPECT_FALSE(camera->isDisconnnecting);
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));
    // There is still only the start-up enumeration: reconnecting reuses the camera found then,
    // without a new scan.
    EXPECT_EQ(sdkCallCount("EnumCameraObjects"), 1);
}

// A camera that takes seconds to report a connection, disconnected in that
// time: the model waits in "disconnecting" until the camera has reported the
// connection and was disconnected at once; then "Connect" works again (also
// before the camera has reported the end).
TEST_F(CameraConnectionTest, ADisconnectionBeforeTheCameraReportedFreesItForTheNextConnect) {
    sim::Timings timings;
    // The camera takes 3 s to report a connection. The model's 1 s step therefore reaches
    // connected while the device is still pending.
    timings.connectLatency = 3.0;
    sim::setTimings(timings);
    startUp();
    camera->connectCamera();
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));
    cli::CameraDevice* device = cli::currentCameraDevice();
    ASSERT_TRUE(device->isConnectionPending());
    const double requested = clock.now();
    camera->disconnectCamera();
    // One second after the request, the model is still waiting in disconnecting for the camera's
    // report.
    advance(1.0);
    EXPECT_EQ(camera->state(), CameraState::disconnecting);
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::available; }));
    EXPECT_EQ(camera->message(), "Disconnected from KV-100 (USB)");
    EXPECT_FALSE(camera->isConnected());
    // Reported once the camera had reported the connection (3 s after the
    // connect, 2 s after the request) and was asked to end it.
    EXPECT_GE(clock.now() - requested, 2.0 - 1e-9);
    EXPECT_LT(clock.now() - requested, 2.5);
    // The device is still disconnecting here, yet the connect below must work anyway.
    EXPECT_TRUE(device->isDisconnecting());

    camera->connectCamera();
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));
    EXPECT_EQ(camera->message(), "Connected to KV-100 (USB)");
    // The device itself needs up to the 5 s limit to report the new connection, because of its 3 s
    // latency.
    EXPECT_TRUE(advanceUntil([device] { return device->isConnected(); }, 5.0));
}

TEST_F(CameraConnectionTest, ARefusedDisconnectionStillReachesAvailable) {
    startUpAndConnect();
    // The disconnect is refused once.
    sim::failCall("Disconnect", SCRSDK::CrError_Generic, 1);
    camera->disconnectCamera();
    pump();
    EXPECT_EQ(camera->state(), CameraState::available);
    EXPECT_EQ(camera->message(), "Disconnected from KV-100 (USB) failed.");
    // The model still goes to available with a "failed." message, but isConnected stays true
    // because the camera never let go.
    EXPECT_TRUE(camera->isConnected());

    // The camera then goes by itself: the window no longer shows it
    // connected, nor offers a capture with it.
    sim::dropConnection();
    sim::waitForNotifications();
    pump();
    EXPECT_EQ(camera->state(), CameraState::noCamera);
    EXPECT_EQ(camera->message(), "Lost connection to KV-100 (USB)");
    EXPECT_FALSE(camera->isConnected());
    EXPECT_EQ(camera->captureState(), CaptureState::unavailable);
}

TEST_F(CameraConnectionTest, ACameraThatDropsTheConnectionAsksForANewScan) {
    startUpAndConnect();
    // The test waits for a first frame so the live-view loop is known to be running before the
    // drop.
    ASSERT_TRUE(advanceUntil([this] { return !camera->imageProviderPrimary->ciImage().isNull(); }));
    changes.clear();
    sim::dropConnection();
    sim::waitForNotifications();
    pump();
    EXPECT_EQ(camera->message(), "Lost connection to KV-100 (USB)");
    EXPECT_EQ(camera->state(), CameraState::noCamera);
    // After a drop, connecting is not offered; a scan is needed first.
    EXPECT_FALSE(camera->canConnect()); // "Scan for cameras" is offered and enabled
    EXPECT_FALSE(camera->isConnected());
    EXPECT_EQ(camera->captureState(), CaptureState::unavailable);
    EXPECT_FALSE(camera->sdk->isConnected());

    // The live view stops: the loop ends and no frame arrives any more.
    const QDateTime stamp = camera->imageProviderPrimary->ciImageChanged();
    // For 3 s no new frame stamp appears, and no clock block is active, which shows the live-view
    // loop has ended rather than paused.
    advance(3.0);
    EXPECT_EQ(camera->imageProviderPrimary->ciImageChanged(), stamp);
    EXPECT_EQ(clock.activeBlocks(), 0);

    camera->scanForCameras();
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::available; }));
    camera->connectCamera();
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));
    EXPECT_EQ(camera->message(), "Connected to KV-100 (USB)");
    // After a rescan and reconnect, a new loop delivers frames again within 5 s.
    ASSERT_TRUE(
        advanceUntil([&] { return camera->imageProviderPrimary->ciImageChanged() != stamp; }, 5.0));
}

TEST_F(CameraConnectionTest, ALostConnectionDuringTheConnectingSecondIsNotUndone) {
    startUp();
    camera->connectCamera();
    sim::waitForNotifications();
    advance(0.5);
    // The drop comes 0.5 s into the 1 s connecting step. The remaining advance passes the time the
    // delayed step would run, and that step must not bring the model back to connected.
    sim::dropConnection();
    sim::waitForNotifications();
    advance(1.0);
    EXPECT_EQ(camera->state(), CameraState::noCamera);
    EXPECT_FALSE(camera->isConnected());
    EXPECT_EQ(camera->message(), "Lost connection to KV-100 (USB)");
}

TEST_F(CameraConnectionTest, AFolderThatCannotTakePicturesIsNamedAfterTheConnectionText) {
    startUp();
    // Setting the save folder fails once. The connection still completes, but the message gains a
    // second line naming the working directory.
    sim::failCall("SetSaveInfo", SCRSDK::CrError_File_StorageFull, 1);
    camera->connectCamera();
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));
    EXPECT_EQ(camera->message(),
              "Connected to KV-100 (USB)\nPictures cannot be saved to " + QDir::currentPath());

    // A later connection that sets the folder shows the plain text again.
    camera->disconnectCamera();
    sim::waitForNotifications();
    pump();
    camera->connectCamera();
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));
    EXPECT_EQ(camera->message(), "Connected to KV-100 (USB)");
}

TEST_F(CameraConnectionTest, AWorkingFolderThatIsGoneCannotTakePicturesEither) {
    startUp();
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString gone = parent.filePath("gone");
    ASSERT_TRUE(QDir().mkdir(gone));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(gone));
    // The working directory is removed while it is still current.
    ASSERT_TRUE(QDir().rmdir(gone)); // the working directory no longer exists
    camera->connectCamera();
    // The directory is restored right after the request and before any time passes. The "?" in the
    // message therefore shows that the folder was read while the directory was gone.
    QDir::setCurrent(previous);
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));
    // Its path cannot be read any more.
    EXPECT_EQ(camera->message(), "Connected to KV-100 (USB)\nPictures cannot be saved to ?");
}

} // namespace
