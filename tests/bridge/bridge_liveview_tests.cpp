// The live-view loop: one frame per pass, failed frames skipped, the pause
// between passes read anew from the delegate on every pass.
#include "bridge_test_support.h"

#include <cmath>

namespace sim = SCRSDK::sim;
using bridge_test::BridgeTest;
using bridge_test::SdkEvents;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

class BridgeLiveViewTest : public BridgeTest {
protected:
    void connectForLiveView() {
        startSdkAndEnumerate();
        sdkEvents = SdkEvents::None;
        proxy->connect();
        sim::waitForNotifications();
        ASSERT_TRUE(cli::currentCameraDevice()->isConnected());
        log.clear();
    }
};

TEST_F(BridgeLiveViewTest, EachPassSendsOneDecodedFrameThenPauses) {
    connectForLiveView();
    clock.runUntil(0.75); // passes at 0.5, 0.6 and 0.7
    EXPECT_THAT(log.events(), ElementsAre("sleep 0.5", "frame", "sleep 0.1", "frame", "sleep 0.1",
                                          "frame", "sleep 0.1"));
    EXPECT_EQ(delegate->nullFrames, 0);
}

TEST_F(BridgeLiveViewTest, AFrameThatCannotBeFetchedSendsNothing) {
    sim::failCall("GetLiveViewImage", SCRSDK::CrError_Memory_Insufficient, 2);
    connectForLiveView();
    clock.runUntil(0.85); // passes at 0.5 .. 0.8
    EXPECT_THAT(log.events(), ElementsAre("sleep 0.5", "sleep 0.1", "sleep 0.1", "frame",
                                          "sleep 0.1", "frame", "sleep 0.1"));
}

TEST_F(BridgeLiveViewTest, AFrameThatDoesNotDecodeIsSentAsNone) {
    sim::corruptLiveViewFrames(1);
    connectForLiveView();
    clock.runUntil(0.65); // passes at 0.5 and 0.6
    EXPECT_THAT(log.events(),
                ElementsAre("sleep 0.5", "frame none", "sleep 0.1", "frame", "sleep 0.1"));
}

TEST_F(BridgeLiveViewTest, LoopEndsWhenTheDelegateHidesTheLiveView) {
    connectForLiveView();
    log.setHook([this](const std::string& event) {
        if (event == "frame" && delegate->frames == 2) {
            delegate->showLiveView = false;
        }
    });
    clock.runUntilIdle();
    EXPECT_THAT(log.events(), ElementsAre("sleep 0.5", "frame", "sleep 0.1", "frame", "sleep 0.1"));
    EXPECT_TRUE(proxy->isConnected());
}

TEST_F(BridgeLiveViewTest, ADisconnectEndsTheLoopWithoutWaitingForItsPause) {
    connectForLiveView();
    log.setHook([this](const std::string& event) {
        if (event == "frame" && delegate->frames == 2) {
            proxy->disconnect();
        }
    });
    clock.runUntilIdle();
    // The pause after the second frame (at 0.6) ends as it begins.
    EXPECT_THAT(log.events(),
                ElementsAre("sleep 0.5", "frame", "sleep 0.1", "frame",
                            "disconnect Disconnected from KV-100 (USB) true", "sleep 0.1"));
    EXPECT_DOUBLE_EQ(clock.now(), 0.6);
}

// At a long interval, every connection's loop spends nearly all its time in
// its pause; a disconnection wakes it and a newer connection ends it.
class BridgeLiveViewReconnectTest : public BridgeLiveViewTest {
protected:
    void SetUp() override {
        BridgeLiveViewTest::SetUp();
        sim::setTimings(sim::Timings{});
        delegate->refreshInterval = 5.0;
        startSdkAndEnumerate();
        sdkEvents = SdkEvents::None;
        clock.setSleepObserver(nullptr);
    }
    void connectAndSettle() {
        proxy->connect();
        advance(0.1); // the camera reports at 0.02
        ASSERT_TRUE(cli::currentCameraDevice()->isConnected());
    }
    void disconnectAndSettle() {
        proxy->disconnect();
        advance(0.1);
        ASSERT_FALSE(cli::currentCameraDevice()->isConnected());
    }
};

TEST_F(BridgeLiveViewReconnectTest, ADisconnectWakesTheLoopInItsPause) {
    connectAndSettle();
    advance(1.0); // the first frame at 0.5, then the 5 s pause
    ASSERT_EQ(delegate->frames.load(), 1);
    ASSERT_EQ(clock.activeBlocks(), 1);
    proxy->disconnect();
    clock.runUntil(clock.now()); // no time passes
    EXPECT_EQ(clock.activeBlocks(), 0);
}

TEST_F(BridgeLiveViewReconnectTest, QuickReconnectsLeaveOneLoop) {
    connectAndSettle();
    advance(1.0);
    for (int i = 0; i < 5; ++i) {
        disconnectAndSettle();
        connectAndSettle();
    }
    EXPECT_EQ(clock.activeBlocks(), 1);
    // One loop: a fetch 0.5 s after the last connection, then one every 5 s.
    const int before = sdkCallCount("GetLiveViewImage");
    advance(20.0);
    EXPECT_EQ(sdkCallCount("GetLiveViewImage") - before, 4);
    EXPECT_EQ(clock.activeBlocks(), 1);
}

TEST_F(BridgeLiveViewReconnectTest, AConnectWhileConnectedEndsTheEarlierLoop) {
    connectAndSettle();
    advance(1.0);
    proxy->connect(); // "Camera already connected!": no SDK call, a new loop
    advance(0.1);
    EXPECT_EQ(clock.activeBlocks(), 1);
    const int before = sdkCallCount("GetLiveViewImage");
    advance(10.0);
    EXPECT_EQ(sdkCallCount("GetLiveViewImage") - before, 2); // at 1.6 and 6.6
}

TEST_F(BridgeLiveViewTest, CameraSideDisconnectEndsTheLoopAndTellsTheDelegate) {
    connectForLiveView();
    clock.runUntil(0.55);
    sim::dropConnection();
    sim::waitForNotifications();
    const std::string lost = "lost Lost connection to " + proxy->cameraName()->toStdString();
    EXPECT_THAT(log.events(), ElementsAre("sleep 0.5", "frame", "sleep 0.1", lost));
    EXPECT_FALSE(proxy->isConnected());
    EXPECT_TRUE(proxy->canConnect());
    log.clear();
    clock.runUntilIdle();
    // The pass that was sleeping finds the bridge disconnected and ends.
    EXPECT_THAT(log.events(), IsEmpty());
    EXPECT_EQ(clock.activeBlocks(), 0);

    // A requested disconnection is not a lost connection.
    proxy->connect();
    sim::waitForNotifications();
    proxy->disconnect();
    sim::waitForNotifications();
    EXPECT_EQ(log.count(lost), 0);
}

TEST_F(BridgeLiveViewTest, PauseFollowsIsCapturingFromPassToPass) {
    connectForLiveView();
    // A simulated exposure bracket that only pauses 0.35 s: capturing from
    // the second frame (0.6) to its end (0.95).
    log.setHook([this](const std::string& event) {
        if (event != "frame") {
            return;
        }
        if (delegate->frames == 2) {
            proxy->exposureBracket(0, 0.35, true);
        } else if (delegate->frames == 5) {
            delegate->showLiveView = false;
        }
    });
    clock.runUntilIdle();
    EXPECT_THAT(log.events(),
                ElementsAreArray({"sleep 0.5", "frame", "sleep 0.1", "frame", "sleep 0.3",
                                  "sleep 0.35", "frame", "sleep 0.3", "completed", "frame",
                                  "sleep 0.1", "frame", "sleep 0.1"}));
}

// The realistic camera makes 30 frames a second from the connection on;
// passes closer together than that find no new frame and send nothing.
TEST_F(BridgeLiveViewTest, FasterPassesThanTheCameraRateSkipFrames) {
    startSdkAndEnumerate();
    sim::setTimings(sim::Timings{});
    sdkEvents = SdkEvents::None;
    delegate->refreshInterval = 0.025;
    proxy->connect();
    // The camera moves only when its time is looked at: let it complete the
    // connection (at 0.02) before the first pass.
    clock.runUntil(0.1);
    sim::waitForNotifications();
    ASSERT_TRUE(cli::currentCameraDevice()->isConnected());
    clock.runUntil(1.49); // passes at 0.5, 0.525, ... 1.475
    const int passes = 40;
    // A pass gets a frame when a frame was made (at 0.02 + n / 30) since
    // the pass before.
    int expected = 0;
    double previous = 0;
    for (int k = 0; k < passes; ++k) {
        const double t = 0.5 + 0.025 * k;
        if (std::floor((t - 0.02) * 30) > std::floor((previous - 0.02) * 30)) {
            ++expected;
        }
        previous = t;
    }
    EXPECT_EQ(sdkCallCount("GetLiveViewImage"), passes);
    EXPECT_EQ(delegate->frames.load(), expected);
    EXPECT_LT(expected, passes);
    EXPECT_EQ(delegate->nullFrames.load(), 0);
}

} // namespace
