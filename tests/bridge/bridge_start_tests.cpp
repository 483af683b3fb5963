// How each capture starts, in virtual time: a cancel request belongs to the
// capture it was made for, so a new capture of any type starts with none
// pending and runs in full; and a start that the closing program refuses,
// or whose block the closing program never lets run, leaves no flag set.
#include "bridge_test_support.h"

#include "device/CustomStep.h"

namespace sim = SCRSDK::sim;
using bridge_test::BridgeTest;
using bridge_test::SdkEvents;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

std::shared_ptr<QObject> step(int shutterSpeed, int iso, int fNumber) {
    return std::make_shared<cli::CustomStep>(0, false, shutterSpeed, iso, fNumber);
}

// One capture type, simulated, with what it does when it runs in full.
struct CaptureCase {
    const char* name;
    std::function<bool(cli::SDKProxy&)> start;
    std::vector<std::string> events;
    // True while it runs.
    bool capturing;
};

void PrintTo(const CaptureCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<CaptureCase>& captureCases() {
    static const std::vector<CaptureCase> cases = {
        {"Focus",
         [](cli::SDKProxy& p) { return p.focusBracket(2, 3, 0.5, true); },
         {"progress 0", "sleep 1", "progress 0", "sleep 0.5", "progress 1", "set nearFar=0x3",
          "sleep 0.25", "sleep 0.5", "completed"},
         true},
        {"Exposure",
         [](cli::SDKProxy& p) { return p.exposureBracket(1, 0.5, true); },
         {"sleep 0.5", "completed"},
         true},
        {"Combined",
         [](cli::SDKProxy& p) { return p.combinedBracket(2, 3, 1, 0.5, true); },
         {"set positionKey=0x2", "set driveMode=0x40305", "sleep 1", "progress 0", "sleep 0.5",
          "progress 1", "set nearFar=0x3", "sleep 0.25", "sleep 0.5", "sleep 1",
          "set positionKey=0x2", "set driveMode=0x1", "completed"},
         true},
        {"Program",
         [](cli::SDKProxy& p) {
             return p.customBracket({step(1, 1, 1), step(1, 1, 1)}, true);
         },
         {"progress 0", "set fNumber=0x118", "sleep 0.25", "set iso=0x64", "sleep 0.25",
          "set shutter=0x10fa0", "sleep 0.25", "sleep 0.75", "progress 1", "set fNumber=0x118",
          "sleep 0.25", "set iso=0x64", "sleep 0.25", "set shutter=0x10fa0", "sleep 0.25",
          "sleep 0.75", "completed"},
         false},
    };
    return cases;
}

class BridgeCaptureStartTest : public BridgeTest,
                               public ::testing::WithParamInterface<CaptureCase> {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        connectDeviceQuietly();
        proxy->setFocusDelay(0.25);
        proxy->setCaptureDelay(0.75);
        sim::setPropertyValues(0x10E, {0x1, 0x40305});
        sim::setPropertyValues(0x100, {0x15e, 0x118});
        sim::setPropertyValues(0x104, {0x32, 0x64});
        sim::setPropertyValues(0x103, {0x10064, 0x10fa0});
        cli::currentCameraDevice()->loadProperties();
        sim::waitForNotifications();
        sdkEvents = SdkEvents::Commands;
        log.clear();
    }

    // Runs the case's capture to its end; true when it ran as in full.
    void expectRunsInFull(const CaptureCase& c) {
        log.clear();
        EXPECT_TRUE(c.start(*proxy));
        EXPECT_FALSE(proxy->isCancelled());
        clock.runUntilIdle();
        EXPECT_THAT(log.events(), ElementsAreArray(c.events));
        EXPECT_FALSE(proxy->isCancelled());
        EXPECT_FALSE(proxy->isCapturing());
    }
};

// A Cancel pressed during an exposure bracket, which is not cancelled, is
// not left armed for the next capture.
TEST_P(BridgeCaptureStartTest, ACancelDuringAnExposureBracketDoesNotStopTheNextCapture) {
    log.setHook([this](const std::string& event) {
        if (event == "press") {
            proxy->cancel();
        }
    });
    ASSERT_TRUE(proxy->exposureBracket(1, 0.5, false));
    clock.runUntilIdle();
    log.setHook(nullptr);
    EXPECT_THAT(log.events(), ElementsAreArray({"set positionKey=0x2", "set driveMode=0x40305",
                                                "sleep 1", "press", "release", "sleep 1",
                                                "set driveMode=0x1", "sleep 0.5", "completed"}));
    EXPECT_FALSE(proxy->isCancelled());
    expectRunsInFull(GetParam());
}

// A Cancel pressed when nothing ran (or after a capture's last cancel test)
// is not this capture's.
TEST_P(BridgeCaptureStartTest, ACancelFromBeforeTheStartDoesNotStopTheCapture) {
    proxy->cancel();
    expectRunsInFull(GetParam());
}

// A Cancel pressed once the capture has started is its own, also before its
// block has begun.
TEST_P(BridgeCaptureStartTest, ACancelAfterTheStartIsTheCapturesOwn) {
    const CaptureCase& c = GetParam();
    ASSERT_TRUE(c.start(*proxy));
    proxy->cancel();
    clock.runUntilIdle();
    // The exposure bracket cannot be cancelled; the others end after their
    // first shot or step.
    const bool exposure = std::string(c.name) == "Exposure";
    EXPECT_EQ(log.count("cancelled"), exposure ? 0 : 1);
    EXPECT_EQ(log.count("completed"), exposure ? 1 : 0);
    EXPECT_EQ(log.count("progress 1"), 0);
    EXPECT_FALSE(proxy->isCancelled());
}

// The program closes: a start it refuses answers false and changes no flag;
// a start whose block had not begun when the closing began ends without
// leaving the capture flag set.
TEST_P(BridgeCaptureStartTest, AStartTheClosingProgramStopsLeavesNoFlagSet) {
    const CaptureCase& c = GetParam();
    bool capturingSeen = false;
    ASSERT_TRUE(c.start(*proxy));
    capturingSeen = proxy->isCapturing();
    EXPECT_TRUE(proxy->endBackgroundWork(5.0));
    EXPECT_EQ(capturingSeen, c.capturing);
    EXPECT_FALSE(proxy->isCapturing());
    EXPECT_THAT(log.events(), IsEmpty());

    proxy->cancel(); // a request of the capture that ran, if it takes one
    const bool requested = proxy->isCancelled();
    EXPECT_FALSE(c.start(*proxy));
    EXPECT_FALSE(proxy->isCapturing());
    EXPECT_EQ(proxy->isCancelled(), requested); // left as it was
    clock.runUntilIdle();
    EXPECT_THAT(log.events(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Captures, BridgeCaptureStartTest, ::testing::ValuesIn(captureCases()),
                         [](const ::testing::TestParamInfo<CaptureCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
