// Scans and the device objects they leave behind, in virtual time: a scan
// that finds a camera makes a new device object and releases the earlier
// ones that no connection needs any more (their SDK handles with them),
// keeps those the camera still has business with, and never pulls one from
// under a block that may still be working with it. Also what the log says
// of a disconnection.
#include "bridge_test_support.h"

#include <QTemporaryDir>

#include <chrono>
#include <sstream>
#include <thread>

namespace sim = SCRSDK::sim;
using bridge_test::BridgeTest;
using bridge_test::SdkEvents;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

class BridgeScanTest : public BridgeTest {
protected:
    // SDK calls of one scan: the enumeration, the earlier list released,
    // the new device's copy of the camera's information, and what
    // releasing earlier devices calls.
    std::vector<std::string> scan() {
        sdkEvents = SdkEvents::All;
        log.clear();
        EXPECT_FALSE(proxy->enumerateCameras().has_value());
        sdkEvents = SdkEvents::None;
        std::vector<std::string> calls;
        for (const std::string& event : log.events()) {
            if (event.rfind("message", 0) != 0 && event.rfind("camera", 0) != 0) {
                calls.push_back(event);
            }
        }
        return calls;
    }

    void connectAndSettle() {
        proxy->connect();
        advance(0.1);
        ASSERT_TRUE(cli::currentCameraDevice()->isConnected());
    }

    void disconnectAndSettle() {
        proxy->disconnect();
        clock.runUntilIdle();
        sim::waitForNotifications();
        ASSERT_FALSE(cli::currentCameraDevice()->isConnected());
    }

    // The device objects' trace lines; outlives every device of a test.
    std::ostringstream trace;
};

// What releases a device object: its SDK handle (when it has one) and its
// copy of the camera's information.
const std::vector<std::string> kScanKeeping = {"EnumCameraObjects", "CameraObjectInfoList::Release",
                                               "CreateCameraObjectInfo"};
const std::vector<std::string> kReleaseWithHandle = {"ReleaseDevice", "CameraObjectInfo::Release"};
const std::vector<std::string> kReleaseWithoutHandle = {"CameraObjectInfo::Release"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ScanCase {
    const char* name;
    // Leaves the device object of the first scan as the case has it.
    std::function<void()> prepare;
    // SDK calls of the second scan.
    std::vector<std::string> secondScan;
    // SDK device handles held after it.
    std::size_t handles;
    // Brings the earlier device to an end (nothing when empty); a third scan
    // then releases it with its handle.
    std::function<void()> finish;
};

TEST_F(BridgeScanTest, AScanReleasesTheEarlierDevicesThatNothingNeeds) {
    const std::vector<ScanCase> cases = {
        {"never connected", [this] {}, kScanKeeping + kReleaseWithoutHandle, 0, nullptr},
        {"disconnected",
         [this] {
             connectAndSettle();
             disconnectAndSettle();
         },
         kScanKeeping + kReleaseWithHandle, 0, nullptr},
        {"dropped by the camera",
         [this] {
             connectAndSettle();
             sim::dropConnection();
             sim::waitForNotifications();
             clock.runUntilIdle();
         },
         kScanKeeping + kReleaseWithHandle, 0, nullptr},
        // Still connected: kept, with its connection.
        {"connected", [this] { connectAndSettle(); }, kScanKeeping, 1,
         [this] {
             // The bridge works with the new device only: its disconnect
             // finds that one not connected; the camera then drops the
             // earlier one.
             proxy->disconnect();
             sim::dropConnection();
             sim::waitForNotifications();
             clock.runUntilIdle();
         }},
        // The camera has yet to report the connection.
        {"connecting",
         [this] {
             sim::setConnectLatency(2.0);
             proxy->connect();
             ASSERT_TRUE(cli::currentCameraDevice()->isConnectionPending());
         },
         kScanKeeping, 1,
         [this] {
             proxy->disconnect(); // the new device's: not connected
             advance(2.5);        // the earlier one is connected now
             sim::dropConnection();
             sim::waitForNotifications();
             clock.runUntilIdle();
         }},
        // The camera has yet to report the end of the connection.
        {"disconnecting",
         [this] {
             connectAndSettle();
             sim::setConnectLatency(2.0);
             proxy->disconnect();
             clock.runUntilIdle();
             ASSERT_TRUE(cli::currentCameraDevice()->isDisconnecting());
         },
         kScanKeeping, 1, [this] { advance(2.5); }},
        // The camera dropped the connection during a capture that has not
        // ended yet: its block may still hold the device.
        {"in a capture that has not ended",
         [this] {
             connectAndSettle();
             ASSERT_TRUE(proxy->focusBracket(3, 1, 0.5, true));
             advance(0.5);
             sim::dropConnection();
             sim::waitForNotifications();
             ASSERT_FALSE(cli::currentCameraDevice()->isConnected());
         },
         kScanKeeping, 1, [this] { clock.runUntilIdle(); }},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        startSdkAndEnumerate();
        cli::CameraDevice* first = cli::currentCameraDevice();
        first->setOutput(trace);
        c.prepare();

        EXPECT_THAT(scan(), ElementsAreArray(c.secondScan));
        EXPECT_NE(cli::currentCameraDevice(), first);
        EXPECT_EQ(sim::deviceHandleCount(), c.handles);
        if (c.handles > 0) {
            // Kept whole: its address is still good.
            EXPECT_STREQ(first->cameraInfo->GetModel(), "KV-100");
        }
        if (c.finish) {
            c.finish();
            // The second scan's device, never connected, goes too.
            EXPECT_THAT(scan(), ElementsAreArray(kScanKeeping + kReleaseWithHandle +
                                                 kReleaseWithoutHandle));
            EXPECT_EQ(sim::deviceHandleCount(), 0u);
        }
    }
}

// The device made by a scan stays current until a scan finds a camera
// again; a scan that finds none keeps it (and its connection).
TEST_F(BridgeScanTest, AScanThatFindsNoCameraKeepsTheCurrentDevice) {
    startSdkAndEnumerate();
    connectAndSettle();
    cli::CameraDevice* device = cli::currentCameraDevice();
    sim::setCameras({});
    EXPECT_THAT(scan(), ElementsAre("EnumCameraObjects", "CameraObjectInfoList::Release"));
    EXPECT_EQ(cli::currentCameraDevice(), device);
    EXPECT_TRUE(device->isConnected());
    disconnectAndSettle();
    EXPECT_THAT(scan(), ElementsAre("EnumCameraObjects", "CameraObjectInfoList::Release"));
    EXPECT_EQ(cli::currentCameraDevice(), device);

    // A camera found again: a new device of that camera, the old one goes.
    sim::CameraSpec network;
    network.kind = sim::CameraKind::Network;
    network.model = "KV-200";
    sim::setCameras({network});
    EXPECT_THAT(scan(), ElementsAreArray(kScanKeeping + kReleaseWithHandle));
    EXPECT_STREQ(cli::currentCameraDevice()->cameraInfo->GetModel(), "KV-200");
    EXPECT_EQ(proxy->cameraName(), QString("KV-200 (IP)"));
}

// The way a photographer goes when the camera is lost: scan, connect, lose
// it, scan again. However often, one device object and one SDK handle are
// left, and each connection works.
TEST_F(BridgeScanTest, ScansAfterLostConnectionsLeaveOneDeviceAndHandle) {
    ASSERT_TRUE(proxy->initialiseSDK().has_value());
    int released = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        for (const std::string& call : scan()) {
            released += call == "CameraObjectInfo::Release" ? 1 : 0;
        }
        cli::currentCameraDevice()->setOutput(trace);
        const int frames = delegate->frames.load();
        connectAndSettle();
        advance(0.6);
        EXPECT_GT(delegate->frames.load(), frames);
        EXPECT_EQ(sim::deviceHandleCount(), 1u);
        sim::dropConnection();
        sim::waitForNotifications();
        clock.runUntilIdle();
        EXPECT_EQ(log.count("lost Lost connection to KV-100 (USB)"), 1);
    }
    EXPECT_EQ(released, 19);
}

// The window's scan runs in a block of the bridge (the model starts it so):
// the block's own use of the device objects is not another thread's, so
// each such scan releases the device objects of the earlier ones, with
// their handles, as a scan made anywhere else does.
TEST_F(BridgeScanTest, AScanFromABridgeBlockReleasesTheEarlierDevices) {
    ASSERT_TRUE(proxy->initialiseSDK().has_value());
    int released = 0;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        sdkEvents = SdkEvents::All;
        log.clear();
        ASSERT_TRUE(proxy->startBlock([](cli::SDKProxy& self) { self.enumerateCameras(); }));
        clock.runUntilIdle();
        sdkEvents = SdkEvents::None;
        released += log.count("CameraObjectInfo::Release");
        cli::currentCameraDevice()->setOutput(trace);
        connectAndSettle();
        EXPECT_EQ(sim::deviceHandleCount(), 1u);
        sim::dropConnection();
        sim::waitForNotifications();
        clock.runUntilIdle();
    }
    EXPECT_EQ(released, 4);
}

// Connecting again to the same device object, without a scan, releases the
// handle of the connection that ended: one handle however often.
TEST_F(BridgeScanTest, ReconnectsWithoutAScanKeepOneHandle) {
    startSdkAndEnumerate();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        connectAndSettle();
        EXPECT_EQ(sim::deviceHandleCount(), 1u);
        if (round % 2 == 0) {
            disconnectAndSettle();
        } else {
            sim::dropConnection();
            sim::waitForNotifications();
            clock.runUntilIdle();
        }
    }
    connectAndSettle();
    EXPECT_EQ(sim::deviceHandleCount(), 1u);
    const int frames = delegate->frames.load();
    advance(0.6);
    EXPECT_GT(delegate->frames.load(), frames);
}

// On the real clock and the camera's realistic defaults: after each lost
// connection a scan, a connect, live frames and a picture, as the first
// time; the earlier device goes with its handle.
TEST(BridgeScanRealTimeTest, EachScanAfterALostConnectionWorksAsTheFirst) {
    cli::resetBridgeStateForTesting();
    sim::reset();
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    sim::setCaptureFolderOverride(pictures.path().toStdString());
    bridge_test::EventLog log;
    const auto delegate = std::make_shared<bridge_test::RecordingDelegate>(log);
    std::ostringstream trace;
    std::shared_ptr<cli::SDKProxy> proxy;
    cli::CameraDevice* device = nullptr;
    ASSERT_NO_FATAL_FAILURE(bridge_test::startBridgeOnTheRealClock(delegate, trace, proxy, device));
    proxy->setFocusDelay(0.05);
    const auto waitFor = [](const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return condition();
    };
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        if (round > 1) {
            ASSERT_FALSE(proxy->enumerateCameras().has_value());
            ASSERT_NE(cli::currentCameraDevice(), device);
            device = cli::currentCameraDevice();
            device->setOutput(trace);
            EXPECT_EQ(sim::deviceHandleCount(), 0u); // the earlier one went
        }
        const int frames = delegate->frames.load();
        proxy->connect();
        ASSERT_TRUE(waitFor([&] { return delegate->frames.load() > frames; }));
        ASSERT_TRUE(proxy->focusBracket(1, 0, 0.0, false));
        ASSERT_TRUE(waitFor([&] { return log.count("completed") == round; }));
        EXPECT_EQ(sim::deviceHandleCount(), 1u);

        sim::dropConnection();
        ASSERT_TRUE(
            waitFor([&] { return log.count("lost Lost connection to KV-100 (USB)") == round; }));
        // Every block of the bridge has ended (each holds the bridge).
        ASSERT_TRUE(waitFor([&] { return proxy.use_count() == 1; }));
    }
    ASSERT_TRUE(sim::waitUntilSettled());
    EXPECT_EQ(sim::savedPictures().size(), 3u);
    EXPECT_EQ(log.count("cancelled"), 0);
    proxy.reset();
    cli::resetBridgeStateForTesting();
    sim::reset();
}

// --- what the log says of a disconnection ---------------------------------------

struct DisconnectionCase {
    const char* name;
    std::function<void()> prepare;
    // Log lines from the disconnect on that say what became of the camera.
    std::vector<QString> lines;
};

TEST_F(BridgeScanTest, TheLogSaysWhetherACameraWasDisconnected) {
    const QString disconnected = QStringLiteral("Camera disconnected!");
    const QString none = QStringLiteral("Camera not connected: nothing to disconnect.");
    const std::vector<DisconnectionCase> cases = {
        {"connected", [this] { connectAndSettle(); }, {disconnected}},
        {"never connected", [this] {}, {none}},
        {"never connected, no delegate", [this] { proxy->setDelegate(nullptr); }, {none}},
        {"disconnected already",
         [this] {
             connectAndSettle();
             disconnectAndSettle();
         },
         {disconnected, none}},
        {"lost",
         [this] {
             connectAndSettle();
             sim::dropConnection();
             sim::waitForNotifications();
             clock.runUntilIdle();
         },
         {none}},
        {"refused",
         [this] {
             connectAndSettle();
             sim::failCall("Disconnect", SCRSDK::CrError_Generic, 1);
         },
         {}},
        // The camera reports the connection during the wait: disconnected then.
        {"reported during the wait",
         [this] {
             sim::setConnectLatency(3.0);
             proxy->connect();
         },
         {disconnected}},
        // The wait runs out first: the disconnect is still to be made.
        {"not reported within the wait",
         [this] {
             sim::setConnectLatency(30.0);
             proxy->connect();
         },
         {"Camera has not reported the connection after 10 s.\n"}},
    };
    for (const DisconnectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        startSdkAndEnumerate();
        cli::currentCameraDevice()->setOutput(trace);
        const qsizetype from = logLines().size();
        c.prepare();
        proxy->disconnect();
        advance(cli::SDKProxy::disconnectionWait + 1.0);
        std::vector<QString> lines;
        for (const QString& line : logLines().mid(from)) {
            if (line.contains(QStringLiteral("isconnect")) ||
                line.contains(QStringLiteral("not reported"))) {
                lines.push_back(line);
            }
        }
        EXPECT_THAT(lines, ElementsAreArray(c.lines));
    }
}

} // namespace
