// SDK start-up and release, enumeration, connection and disconnection.
#include "bridge_test_support.h"

#include "scrsdk/sdk.h"
#include "support/real_time.h"

#include <condition_variable>
#include <mutex>
#include <sstream>

namespace sim = SCRSDK::sim;
using bridge_test::BridgeTest;
using bridge_test::SdkEvents;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using BridgeStartTest = BridgeTest;

// A bridge made by create() on the fixture's clock starts with every flag false, both delays zero,
// no camera name and no delegate, so the refresh query has nothing to ask and gives zero.
TEST_F(BridgeStartTest, NewBridgeHasClearedStateAndAsksTheDelegateForIntervals) {
    const auto freshProxy = cli::SDKProxy::create(clock);
    cli::SDKProxy& fresh = *freshProxy;
    EXPECT_FALSE(fresh.canConnect());
    EXPECT_FALSE(fresh.isConnected());
    EXPECT_FALSE(fresh.isCancelled());
    EXPECT_FALSE(fresh.isCapturing());
    EXPECT_EQ(fresh.captureDelay(), 0.0);
    EXPECT_EQ(fresh.focusDelay(), 0.0);
    EXPECT_FALSE(fresh.cameraName().has_value());
    EXPECT_EQ(fresh.delegate(), nullptr);
    EXPECT_EQ(fresh.liveViewRefresh(), 0.0); // no delegate: no interval

    // The fixture's proxy already holds this delegate, so intervals changed after it was set are
    // read at the time of each query: the plain and default refresh give 0.2 and the capture
    // refresh gives 0.7.
    delegate->refreshInterval = 0.2;
    delegate->captureRefreshInterval = 0.7;
    EXPECT_EQ(proxy->liveViewRefresh(), 0.2);
    EXPECT_EQ(proxy->defaultLiveViewRefresh(), 0.2);
    EXPECT_EQ(proxy->captureLiveViewRefresh(), 0.7);
    // A capture under way takes the capture's interval.
    startSdkAndEnumerate();
    // A one-shot focus bracket with no delay is enough to make the bridge capturing, and until the
    // clock runs it, the refresh switches to the delegate's capture interval of 0.7.
    ASSERT_TRUE(proxy->focusBracket(1, 0, 0.0, true));
    EXPECT_EQ(proxy->liveViewRefresh(), 0.7);
    // Running the clock until nothing is left finishes the bracket, and the refresh falls back to
    // the default 0.2.
    clock.runUntilIdle();
    EXPECT_EQ(proxy->liveViewRefresh(), 0.2);
}

// A successful start-up returns the SDK version as three dotted numbers, sets the fixed delays and
// does not release the SDK.
TEST_F(BridgeStartTest, InitialiseReportsTheVersionAndSetsTheDelays) {
    const std::optional<QString> version = proxy->initialiseSDK();
    ASSERT_TRUE(version.has_value());
    const std::uint32_t raw = SCRSDK::GetSDKVersion();
    // The expected text takes the top three bytes of the raw version, most significant first, so a
    // raw value of 0x01020300 would read "1.2.3".
    const QString expected =
        QString("%1.%2.%3").arg((raw >> 24) & 0xFF).arg((raw >> 16) & 0xFF).arg((raw >> 8) & 0xFF);
    EXPECT_EQ(*version, expected);
    EXPECT_EQ(proxy->captureDelay(), 0.5);
    EXPECT_EQ(proxy->focusDelay(), 1.0);
    EXPECT_FALSE(proxy->isCancelled());
    EXPECT_FALSE(proxy->isCapturing());
    EXPECT_EQ(logLines(), QStringList({"Initialize Remote SDK. Start.\n",
                                       "Initialize Remote SDK v" + expected + ".\n"}));
    // Release is counted only among calls made outside the library's threads, and a successful
    // start-up makes none.
    EXPECT_EQ(sdkCallCount("Release"), 0);

    // A capture started and cancelled: a new start-up clears both flags.
    ASSERT_FALSE(proxy->enumerateCameras().has_value());
    // The two-shot bracket is left unrun because the clock does not advance, so cancel() leaves
    // the bridge both capturing and cancelled when initialiseSDK() is called again.
    ASSERT_TRUE(proxy->focusBracket(2, 0, 0.0, true));
    proxy->cancel();
    ASSERT_TRUE(proxy->isCancelled());
    ASSERT_TRUE(proxy->isCapturing());
    ASSERT_TRUE(proxy->initialiseSDK().has_value());
    EXPECT_FALSE(proxy->isCancelled());
    EXPECT_FALSE(proxy->isCapturing());
    // The cancelled bracket still sits on the clock and is run out here, before the release.
    clock.runUntilIdle();

    // releaseSDK() reports success, writes its line last and makes exactly one Release call.
    EXPECT_TRUE(proxy->releaseSDK());
    EXPECT_EQ(logLines().last(), "Release Remote SDK.\n");
    EXPECT_EQ(sdkCallCount("Release"), 1);
}

// When Init fails, the bridge calls Release straight after, returns no version and logs the
// failure in place of the version line.
TEST_F(BridgeStartTest, FailedInitialiseReleasesOnceAndAnswersNone) {
    // Init is set to fail with a zero error code, and the bridge still treats the call as failed.
    sim::failCall("Init", 0, 1);
    EXPECT_FALSE(proxy->initialiseSDK().has_value());
    EXPECT_THAT(log.events(), ElementsAre("Init", "Release"));
    EXPECT_EQ(logLines(), QStringList({"Initialize Remote SDK. Start.\n",
                                       "Failed to initialize Remote SDK. Terminating.\n"}));
    // The delays are set even so.
    EXPECT_EQ(proxy->focusDelay(), 1.0);
}

// A failed enumeration returns the message text and sends it to the delegate, but it makes no
// setCamera call and leaves no device.
TEST_F(BridgeStartTest, FailedEnumerationOnlySendsTheMessage) {
    ASSERT_TRUE(proxy->initialiseSDK());
    // The returned text carries the error code given here, written in hex after the name of the
    // failing call.
    sim::failCall("EnumCameraObjects", SCRSDK::CrError_Connect_TimeOut, 1);
    // SDK calls are kept out of the event list and the list is cleared, so only the delegate's
    // reports remain to be compared.
    sdkEvents = SdkEvents::None;
    log.clear();
    const std::optional<QString> text = proxy->enumerateCameras();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "Failed to EnumCameraObjects: 0x8208");
    EXPECT_THAT(log.events(), ElementsAre("message Failed to EnumCameraObjects: 0x8208"));
    // The first two log lines belong to the start-up, and the enumeration adds a start line and a
    // line carrying the failure text.
    EXPECT_EQ(logLines().mid(2),
              QStringList({"Enumerating Cameras. Start.\n", "Enumerating Cameras. Failed to "
                                                            "EnumCameraObjects: 0x8208.\n"}));
    EXPECT_EQ(cli::currentCameraDevice(), nullptr);
    EXPECT_FALSE(proxy->canConnect());
}

// When the SDK answers with no list, the bridge returns the no-camera text, passes it to the
// delegate without the trailing newline, clears the camera and keeps neither a list nor a device.
TEST_F(BridgeStartTest, EnumerationWithoutAListReportsNoCamera) {
    ASSERT_TRUE(proxy->initialiseSDK());
    sim::setEnumerationAnswersNoList(true);
    sdkEvents = SdkEvents::None;
    log.clear();
    const std::optional<QString> text = proxy->enumerateCameras();
    EXPECT_EQ(text, QString("No cameras detected. Connect a camera and retry.\n"));
    EXPECT_THAT(
        log.events(),
        ElementsAre("message No cameras detected. Connect a camera and retry.", "camera <none>"));
    EXPECT_EQ(logLines().last(), "Enumerating Cameras. No cameras detected.\n");
    EXPECT_EQ(cli::currentCameraDevice(), nullptr);
    // Unlike the empty-list case below, no camera object list is kept at all.
    EXPECT_EQ(cli::cameraObjectInfoList(), nullptr);
    EXPECT_FALSE(proxy->canConnect());
}

TEST_F(BridgeStartTest, EnumerationOfNoCamerasMakesNoDevice) {
    ASSERT_TRUE(proxy->initialiseSDK());
    sim::setCameras({});
    sdkEvents = SdkEvents::None;
    log.clear();
    // enumerateCameras() returns a value only when there is something to show the user, so a
    // successful enumeration returns none, even when it finds zero cameras.
    EXPECT_FALSE(proxy->enumerateCameras().has_value());
    EXPECT_THAT(log.events(),
                ElementsAre("message Camera enumeration successful, 0 detected.", "camera <none>"));
    EXPECT_EQ(logLines().last(), "Enumerating Cameras. Completed 0 found.\n");
    EXPECT_EQ(cli::currentCameraDevice(), nullptr);
    // The empty list is still kept, even though no device is made from it.
    EXPECT_NE(cli::cameraObjectInfoList(), nullptr);
    // Nothing to connect.
    EXPECT_FALSE(proxy->canConnect());
    EXPECT_FALSE(proxy->cameraName().has_value());
}

// With two cameras, only the first entry is named, used for the device and reported to the
// delegate, while the reported count covers both.
TEST_F(BridgeStartTest, SeveralCamerasNameAndUseTheFirstEntry) {
    ASSERT_TRUE(proxy->initialiseSDK());
    sim::CameraSpec first;
    first.model = "KV-100";
    sim::CameraSpec second;
    second.kind = sim::CameraKind::Network;
    second.model = "KV-200";
    sim::setCameras({first, second});
    sdkEvents = SdkEvents::None;
    log.clear();
    EXPECT_FALSE(proxy->enumerateCameras().has_value());
    EXPECT_THAT(log.events(), ElementsAre("message Camera enumeration successful, 2 detected.",
                                          "camera KV-100 (USB)"));
    // The name joins the model and the connection kind in parentheses.
    EXPECT_EQ(proxy->cameraName(), QString("KV-100 (USB)"));
    cli::CameraDevice* device = cli::currentCameraDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device->cameraInfo, nullptr);
    EXPECT_STREQ(device->cameraInfo->GetModel(), "KV-100");
    // The device also takes its connection type from the first entry.
    EXPECT_EQ(device->connectionType, 2);
}

// --- connection ---------------------------------------------------------------

TEST_F(BridgeStartTest, ConnectStartsOneLiveViewLoopAndReportsSuccess) {
    // A connect makes one SDK Connect, reports success with the camera's name and starts exactly
    // one live-view loop on the clock.
    startSdkAndEnumerate();
    sdkEvents = SdkEvents::Commands;
    log.clear();
    proxy->connect();
    EXPECT_THAT(log.events(), ElementsAre("Connect", "connect Connected to KV-100 (USB) true"));
    EXPECT_TRUE(proxy->isConnected());
    EXPECT_FALSE(proxy->canConnect());
    // Each running live-view loop counts as one active block on the clock.
    EXPECT_EQ(clock.activeBlocks(), 1);
    EXPECT_EQ(logLines().last(), "Camera connected!");
}

// A refused Connect is reported as failed, leaves the camera free to connect and starts no
// live-view loop.
TEST_F(BridgeStartTest, RefusedConnectReportsFailureAndChangesNothing) {
    startSdkAndEnumerate();
    sim::failCall("Connect", SCRSDK::CrError_Connect_Rejected, 1);
    sdkEvents = SdkEvents::Commands;
    log.clear();
    proxy->connect();
    EXPECT_THAT(log.events(),
                ElementsAre("Connect", "connect Connection to KV-100 (USB) failed. false"));
    EXPECT_FALSE(proxy->isConnected());
    EXPECT_TRUE(proxy->canConnect());
    EXPECT_EQ(clock.activeBlocks(), 0);
}

TEST_F(BridgeStartTest, ConnectWhenAlreadyConnectedSkipsTheSdkAndReplacesTheLoop) {
    startSdkAndEnumerate();
    proxy->connect();
    // Waiting for the notifications lets the device see the camera's report before the second
    // connect.
    sim::waitForNotifications();
    ASSERT_TRUE(cli::currentCameraDevice()->isConnected());
    sdkEvents = SdkEvents::Commands;
    log.clear();
    // With the device already connected, the bridge makes no SDK call, reports success again and
    // starts a new loop in place of the old one.
    proxy->connect();
    EXPECT_THAT(log.events(), ElementsAre("connect Connected to KV-100 (USB) true"));
    EXPECT_EQ(logLines().last(), "Camera already connected!");
    // The earlier loop ends; the new one delivers the frames alone.
    clock.runFor(1.0);
    EXPECT_EQ(clock.activeBlocks(), 1);
    // Six frames in that second is what one loop delivers, and a second loop still running would
    // add frames of its own and leave two active blocks.
    EXPECT_EQ(delegate->frames.load(), 6); // at 0.5, 0.6, ... 1.0
}

// A disconnect calls the SDK, reports success and frees the camera for another connect, and its
// live-view loop ends once the clock has run.
TEST_F(BridgeStartTest, DisconnectReportsAndEndsTheLiveViewLoop) {
    startSdkAndEnumerate();
    proxy->connect();
    sim::waitForNotifications();
    sdkEvents = SdkEvents::Commands;
    log.clear();
    proxy->disconnect();
    EXPECT_THAT(log.events(),
                ElementsAre("Disconnect", "disconnect Disconnected from KV-100 (USB) true"));
    EXPECT_EQ(logLines().last(), "Camera disconnected!");
    EXPECT_FALSE(proxy->isConnected());
    EXPECT_TRUE(proxy->canConnect());
    clock.runFor(1.0);
    EXPECT_EQ(clock.activeBlocks(), 0);
}

// Without a connection, disconnect() makes no SDK call but still reports a successful
// disconnection.
TEST_F(BridgeStartTest, DisconnectWhenNotConnectedSkipsTheSdk) {
    startSdkAndEnumerate();
    sdkEvents = SdkEvents::Commands;
    log.clear();
    proxy->disconnect();
    EXPECT_THAT(log.events(), ElementsAre("disconnect Disconnected from KV-100 (USB) true"));
    EXPECT_TRUE(proxy->canConnect());
}

// A refused Disconnect is reported as failed, and both the connection and its live-view loop go
// on.
TEST_F(BridgeStartTest, RefusedDisconnectKeepsTheConnectionAndTheLoop) {
    startSdkAndEnumerate();
    proxy->connect();
    sim::waitForNotifications();
    sim::failCall("Disconnect", SCRSDK::CrError_Generic, 1);
    sdkEvents = SdkEvents::Commands;
    log.clear();
    proxy->disconnect();
    EXPECT_THAT(log.events(),
                ElementsAre("Disconnect", "disconnect Disconnected from KV-100 (USB) failed. "
                                          "false"));
    EXPECT_TRUE(proxy->isConnected());
    EXPECT_FALSE(proxy->canConnect());
    clock.runFor(1.0);
    EXPECT_EQ(clock.activeBlocks(), 1);
    EXPECT_GT(delegate->frames.load(), 0);

    // The camera then goes by itself: a loss, not the end asked for.
    log.clear();
    // The camera's own drop arrives as a notification, which the bridge reports through the
    // lost-connection call rather than onDisconnect, and the drop also ends its loop.
    sim::dropConnection();
    sim::waitForNotifications();
    EXPECT_THAT(log.events(), ElementsAre("lost Lost connection to KV-100 (USB)"));
    EXPECT_FALSE(proxy->isConnected());
    EXPECT_TRUE(proxy->canConnect());
    clock.runFor(1.0);
    EXPECT_EQ(clock.activeBlocks(), 0);
}

// Before enumeration there is no device, so every command returns without a call or a report, the
// value lists are empty and no bracket starts, and the event log stays empty even after the clock
// has run.
TEST_F(BridgeStartTest, WithoutADeviceObjectNothingHappens) {
    ASSERT_TRUE(proxy->initialiseSDK());
    log.clear();
    proxy->connect();
    proxy->disconnect();
    proxy->setAperture(0);
    proxy->setIso(0);
    proxy->setShutterSpeed(0);
    proxy->setLiveViewImageQualityLow();
    proxy->setLiveViewImageQualityHigh();
    EXPECT_FALSE(proxy->exposureValuesPossible().has_value());
    EXPECT_FALSE(proxy->stillCaptureModeValuesPossible().has_value());
    proxy->focusBracket(3, 1, 0.1, false);
    proxy->exposureBracket(0, 0.1, false);
    proxy->combinedBracket(3, 1, 0, 0.1, false);
    EXPECT_FALSE(proxy->isCapturing());
    proxy->rackFocus(5);
    proxy->setMagnification(0, 0, 0);
    clock.runUntilIdle();
    EXPECT_THAT(log.events(), IsEmpty());
}

// With the name cleared, every connection text puts "(null)" where the name would go, in the
// success texts and the failure texts alike.
TEST_F(BridgeStartTest, MissingCameraNameReadsNullInTheConnectionTexts) {
    startSdkAndEnumerate();
    proxy->connect();
    sim::waitForNotifications();
    // A later enumeration without cameras clears the name but keeps the device.
    sim::setCameras({});
    ASSERT_FALSE(proxy->enumerateCameras().has_value());
    ASSERT_FALSE(proxy->cameraName().has_value());
    ASSERT_NE(cli::currentCameraDevice(), nullptr);
    ASSERT_TRUE(cli::currentCameraDevice()->isConnected());
    sdkEvents = SdkEvents::None;
    log.clear();
    // This connect finds the device still connected, so it reports success without the SDK; the
    // first disconnect below is refused and the second one succeeds.
    proxy->connect();
    sim::failCall("Disconnect", SCRSDK::CrError_Generic, 1);
    proxy->disconnect();
    proxy->disconnect();
    // Waiting for the notifications lets the device see the end of the connection before the last
    // connect.
    sim::waitForNotifications();
    proxy->connect(); // the camera has gone
    EXPECT_THAT(log.events(), ElementsAre("connect Connected to (null) true",
                                          "disconnect Disconnected from (null) failed. false",
                                          "disconnect Disconnected from (null) true",
                                          "connect Connection to (null) failed. false"));
}

// With the device connected directly and its properties loaded, the value lists come back as maps,
// and each setter sends the possible value at the index it is given.
TEST_F(BridgeStartTest, ValueListsAndSettersGoToTheDevice) {
    connectDeviceQuietly();
    const std::optional<QVariantMap> exposure = proxy->exposureValuesPossible();
    ASSERT_TRUE(exposure.has_value());
    EXPECT_TRUE(exposure->contains("aperture_values"));
    EXPECT_TRUE(exposure->contains("shutter_speed_current_value"));
    const std::optional<QVariantMap> drive = proxy->stillCaptureModeValuesPossible();
    ASSERT_TRUE(drive.has_value());
    EXPECT_TRUE(drive->contains("still_capture_mode_values"));

    // A snapshot of the property cache supplies the values the setters should send, and each list
    // needs at least two entries for index 1 to exist.
    const cli::PropertyCache cache = cli::currentCameraDevice()->cacheSnapshot();
    ASSERT_GE(cache.fNumber.possible.size(), 2u);
    ASSERT_GE(cache.isoSensitivity.possible.size(), 2u);
    ASSERT_GE(cache.shutterSpeed.possible.size(), 2u);
    sdkEvents = SdkEvents::Commands;
    log.clear();
    proxy->setAperture(1);
    proxy->setIso(1);
    proxy->setShutterSpeed(1);
    proxy->setLiveViewImageQualityLow();
    proxy->setLiveViewImageQualityHigh();
    // Formats a value the way the event list shows property values, in lower-case hex with a 0x
    // prefix.
    const auto hex = [](unsigned long long v) {
        return QString::asprintf("0x%llx", v).toStdString();
    };
    // Low live-view quality sends 0 and high sends 1, each as its own SetDeviceProperty.
    EXPECT_THAT(log.events(), ElementsAre("set fNumber=" + hex(cache.fNumber.possible[1]),
                                          "set iso=" + hex(cache.isoSensitivity.possible[1]),
                                          "set shutter=" + hex(cache.shutterSpeed.possible[1]),
                                          "set liveViewQuality=0x0", "set liveViewQuality=0x1"));
}

// --- a camera that takes seconds to report the connection --------------------

// The device's trace stream: holds the thread that prints the end of a
// connection ("Disconnected from") until released, and tells that it got
// there. The waits are bounded only so that a broken build cannot hang.
class EndGate : public std::stringbuf {
public:
    // Waits until a flushing thread is held at the gate, and returns false if that does not happen
    // within the bounded wait.
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kRealTimeWait, [this] { return held_; });
    }
    // Opens the gate for the held thread, and a second call changes nothing.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

protected:
    // Runs whenever the stream is flushed. The buffer keeps everything written, so once the text
    // appears, every later flush finds it too. held_ makes only the first such flush wait, and
    // that flush waits for release() or the time limit.
    int sync() override {
        if (str().find("Disconnected from") != std::string::npos) {
            std::unique_lock lock(mutex_);
            if (!held_) {
                held_ = true;
                changed_.notify_all();
                changed_.wait_for(lock, kRealTimeWait, [this] { return released_; });
            }
        }
        return 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Set by the first flush that sees the text and never cleared, so the gate holds only once.
    bool held_ = false;
    // Set by release(); a release that comes before the hold lets the flush pass without waiting.
    bool released_ = false;
};

// Fixture with a camera that takes 3 s to report a connection, moved forward by advance() so that
// the camera's reports arrive in order with the bridge's clock.
class BridgeSlowCameraTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        sim::Timings timings; // the realistic defaults, but for the connection
        timings.connectLatency = 3.0;
        sim::setTimings(timings);
        // Without the base fixture's observer, pauses add no "sleep" events to the log and do not
        // wait on the library, because advance() waits for the notifications itself between steps.
        clock.setSleepObserver(nullptr);
        startSdkAndEnumerate();
        device = cli::currentCameraDevice();
        // The device's trace goes to a stream owned by the fixture, which a test may swap for a
        // gated one.
        device->setOutput(trace);
        sdkEvents = SdkEvents::Commands;
        log.clear();
    }

    // The events but the live-view frames.
    std::vector<std::string> reports() const {
        // Filters out only the exact "frame" events, whose number depends on the timing of the
        // loops.
        std::vector<std::string> kept;
        for (const std::string& event : log.events()) {
            if (event != "frame") {
                kept.push_back(event);
            }
        }
        return kept;
    }

    // One Connect or Disconnect from the journal, with its virtual time and SDK result.
    struct Call {
        std::string name;
        double time = 0;
        SCRSDK::CrError result = 0;
    };
    // Connect and Disconnect calls so far, from any thread.
    static std::vector<Call> connectionCalls() {
        std::vector<Call> calls;
        for (const sim::JournalEntry& entry : sim::journal()) {
            if (entry.call == "Connect" || entry.call == "Disconnect") {
                calls.push_back({entry.call, entry.time, entry.result});
            }
        }
        return calls;
    }

    cli::CameraDevice* device = nullptr;
    std::ostringstream trace;
};

// A disconnect made while the connect is still pending is deferred: the bridge reports no
// connection, the camera stays taken, and the Disconnect goes to the SDK when the camera reports.
TEST_F(BridgeSlowCameraTest, ADisconnectBeforeTheCameraReportsDisconnectsItOnceItDoes) {
    proxy->connect();
    advance(1.0);
    ASSERT_TRUE(device->isConnectionPending());
    proxy->disconnect();
    EXPECT_FALSE(proxy->isConnected());
    // The camera is still taken until the disconnect has been made.
    EXPECT_FALSE(proxy->canConnect());
    EXPECT_TRUE(device->isDisconnectDeferred());
    // At 2.9 s the camera has not yet reported, so only the connect appears in the events.
    advance(1.9);
    // Reported once the disconnect is made.
    EXPECT_THAT(reports(), ElementsAre("Connect", "connect Connected to KV-100 (USB) true"));
    advance(0.2);
    // The camera reported the connection at 3 s and was disconnected at once.
    const std::vector<Call> calls = connectionCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].name, "Disconnect");
    // The tolerance allows for advance()'s steps of 0.01 s.
    EXPECT_NEAR(calls[1].time, 3.0, 0.011);
    EXPECT_EQ(calls[1].result, 0);
    EXPECT_THAT(reports(), ElementsAre("Connect", "connect Connected to KV-100 (USB) true",
                                       "disconnect Disconnected from KV-100 (USB) true"));
    EXPECT_FALSE(device->isDisconnectDeferred());
    EXPECT_TRUE(proxy->canConnect());
    EXPECT_EQ(clock.activeBlocks(), 0);

    // The next connection works, also before the camera has reported the
    // end of the first one (at 6 s).
    log.clear();
    // This connect is made at 3.1 s, so the camera reports it at 6.1 s, after the end of the first
    // connection at 6 s, and that end must not end this one.
    proxy->connect();
    advance(3.5);
    EXPECT_THAT(reports(), ElementsAre("Connect", "connect Connected to KV-100 (USB) true"));
    EXPECT_EQ(connectionCalls().back().result, 0);
    EXPECT_TRUE(device->isConnected());
    EXPECT_TRUE(proxy->isConnected());
}

// With a 30 s camera, the bridge stops waiting after disconnectionWait, logs that the connection
// was never reported and reports the disconnection, while the device keeps the disconnect deferred
// until the camera reports.
TEST_F(BridgeSlowCameraTest, ACameraSlowerThanTheWaitIsReportedAfterItAndDisconnectedLater) {
    sim::setConnectLatency(30.0);
    proxy->connect();
    advance(1.0);
    proxy->disconnect();
    advance(cli::SDKProxy::disconnectionWait + 0.5);
    EXPECT_THAT(reports(), ElementsAre("Connect", "connect Connected to KV-100 (USB) true",
                                       "disconnect Disconnected from KV-100 (USB) true"));
    EXPECT_TRUE(logLines().contains("Camera has not reported the connection after 10 s.\n"));
    EXPECT_TRUE(device->isDisconnectDeferred());
    advance(50.0); // the camera reports at 30 s, and goes 30 s later
    // The deferred Disconnect is made at the moment of the report at 30 s, and the device ends
    // neither connected nor still disconnecting.
    const std::vector<Call> calls = connectionCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].name, "Disconnect");
    EXPECT_NEAR(calls[1].time, 30.0, 0.011);
    EXPECT_FALSE(device->isConnected());
    EXPECT_FALSE(device->isDisconnecting());
}

// A disconnect that finds the connection reported takes the usual way; a
// connect while the camera has yet to report the end of that connection
// makes a new one, which that report does not end.
TEST_F(BridgeSlowCameraTest, AConnectBeforeTheCameraReportedTheEndConnectsItAgain) {
    // Timeline: connected at 3 s, disconnected at 3.5 s and connected again at 4.5 s; the end of
    // the first connection arrives at 6.5 s and the second connection at 7.5 s.
    proxy->connect();
    advance(3.5);
    ASSERT_TRUE(device->isConnected());
    EXPECT_FALSE(device->isConnectionPending());
    // The connection is already reported, so the Disconnect goes to the SDK at once and the device
    // waits for the camera's end of it.
    proxy->disconnect();
    EXPECT_THAT(reports(),
                ElementsAre("Connect", "connect Connected to KV-100 (USB) true", "Disconnect",
                            "disconnect Disconnected from KV-100 (USB) true"));
    EXPECT_FALSE(device->isDisconnectDeferred());
    EXPECT_TRUE(device->isDisconnecting());
    advance(1.0);
    log.clear();
    proxy->connect(); // at 4.5 s
    EXPECT_EQ(logLines().last(), "Camera connected!");
    EXPECT_THAT(reports(), ElementsAre("Connect", "connect Connected to KV-100 (USB) true"));
    EXPECT_EQ(connectionCalls().back().result, 0);
    advance(2.2); // the end of the first connection is reported at 6.5 s
    EXPECT_FALSE(device->isConnected());
    // The end report leaves the device waiting on the second connection, while the bridge still
    // counts itself connected.
    EXPECT_TRUE(device->isConnectionPending());
    EXPECT_TRUE(proxy->isConnected());
    advance(1.0); // the second connection at 7.5 s
    EXPECT_TRUE(device->isConnected());
    // No Disconnect has been made since the events were cleared, because the first connection's
    // report never ends the second one.
    EXPECT_EQ(log.count("Disconnect"), 0);
    EXPECT_TRUE(proxy->isConnected()); // no lost connection either
    EXPECT_GT(delegate->frames.load(), 0);
}

// Quick connect after disconnect: the camera's report of the end of the
// earlier connection arrives while the next connect is under way, after the
// SDK took the connect and before the device took note of it, and is
// handled only once the bridge has reported the new connection. It belongs
// to the earlier connection: no loss is reported, the new connection goes
// on, and the camera's own end of it later is the one loss.
TEST_F(BridgeSlowCameraTest, TheEarlierEndReportedDuringTheNextConnectIsNoLoss) {
    proxy->connect();
    advance(3.5);
    ASSERT_TRUE(device->isConnected());
    // The connection was reported at 3 s, so the Disconnect goes out now at 3.5 s, and the
    // camera's end of it is due at 6.5 s.
    proxy->disconnect(); // the camera reports the end 3 s later
    // Due then, but not run: nothing has called the camera since.
    clock.runUntil(clock.now() + 3.0);

    // The gate holds the device's thread at its first "Disconnected from" trace line, which the
    // handling of the end report writes.
    EndGate gate;
    std::ostream gated(&gate);
    device->setOutput(gated);
    // Connect runs the camera up to now, which posts the end.
    sim::setJournalObserver([&gate](const sim::JournalEntry& entry) {
        if (entry.call == "Connect" && !entry.onLibraryThread) {
            EXPECT_TRUE(gate.waitUntilHeld());
        }
    });
    // Opens the gate once the bridge has reported the new connection, so the end finishes only
    // after that report.
    log.setHook([&gate](const std::string& event) {
        if (event.rfind("connect ", 0) == 0) {
            gate.release();
        }
    });
    log.clear();
    proxy->connect();
    // Opens the gate in any case, so a held thread is not left waiting out its time limit if no
    // connect report arrived.
    gate.release();
    sim::waitForNotifications();
    sim::setJournalObserver(nullptr);
    log.setHook(nullptr);
    // The gate and its stream are locals, so the device goes back to the fixture's trace before
    // they are destroyed.
    device->setOutput(trace);
    EXPECT_THAT(reports(), ElementsAre("connect Connected to KV-100 (USB) true"));
    EXPECT_TRUE(proxy->isConnected());

    // The new connection, made at 6.5 s, is reported by the camera 3 s later.
    advance(3.5);
    EXPECT_TRUE(device->isConnected());
    EXPECT_GT(delegate->frames.load(), 0);
    // A drop of this connection is the single loss reported.
    sim::dropConnection();
    sim::waitForNotifications();
    EXPECT_THAT(reports(), ElementsAre("connect Connected to KV-100 (USB) true",
                                       "lost Lost connection to KV-100 (USB)"));
    EXPECT_FALSE(proxy->isConnected());

    // Every connect reaches the camera again.
    proxy->connect();
    advance(3.5);
    EXPECT_TRUE(device->isConnected());
    // Every Connect and Disconnect the camera saw, those of the earlier connections included,
    // succeeded.
    for (const Call& call : connectionCalls()) {
        EXPECT_EQ(call.result, 0) << call.name << " at " << call.time;
    }
}

} // namespace
