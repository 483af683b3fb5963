// The capture sequences in virtual time: the exact order of SDK commands,
// pauses and reports, cancel requests at precise moments, and sequences
// that outlive the SDK or the connection.
#include "bridge_test_support.h"

#include "device/CustomStep.h"

#include <regex>

namespace sim = SCRSDK::sim;
using bridge_test::BridgeTest;
using bridge_test::SdkEvents;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

using Steps = std::vector<std::shared_ptr<QObject>>;

// Wraps a program step as the QObject pointer that customBracket takes. The first constructor
// argument is always 0 in these tests.
std::shared_ptr<QObject> step(bool isBulb, int shutterSpeed, int iso, int fNumber) {
    return std::make_shared<cli::CustomStep>(0, isBulb, shutterSpeed, iso, fNumber);
}

struct SequenceCase {
    const char* name;
    // Starts the sequence under test on the fixture's proxy.
    std::function<void(cli::SDKProxy&)> start;
    // Cancel right after this event has been recorded for the n-th time (empty: never).
    std::string cancelAfter;
    int occurrence;
    // Expected events; "{fNumber[i]}", "{iso[i]}", "{shutter[i]}" and
    // "{drive[i]}" stand for the camera's value at position i, "{-3}" for
    // the 64-bit pattern of a negative focus step.
    std::vector<std::string> expected;
    // The expected isCancelled() once the sequence has ended.
    bool cancelledAfterwards = false;
    // Whether isCapturing() was seen true while any event was being logged. Program cases expect
    // false.
    bool capturingDuring = true;
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

// Lowercase hex with a 0x prefix, the same form as the logged values, such as "0x5".
std::string hex(unsigned long long value) {
    return QString::asprintf("0x%llx", value).toStdString();
}

// Focus delay, program step delay and shot delay used by every case; all
// differ from the fixed 1 s pauses so that the list tells them apart.
constexpr double kFocusDelay = 0.25;
// The focus delay appears as "sleep 0.25" after each focus move and each program setting. The
// capture delay appears as "sleep 0.75" after each program step.
constexpr double kCaptureDelay = 0.75;

// A single shot: press, a 35 ms hold, then release.
const std::vector<std::string> kShot = {"press", "sleep 0.035", "release"};
// Held until the camera reports its burst shot: at once, for a camera that
// takes no time.
const std::vector<std::string> kLongPress = {"press", "release"};

// The left list is taken by value, so each "+" copies it and appends the right list without
// touching the shared constants.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<SequenceCase>& sequenceCases() {
    // Example: focusBracket(3, 5, 2.0, false) logs a 1 s pause, then three shots. Each shot is
    // followed by the 2 s interval, and shots two and three are preceded by a near/far step of 5
    // and the 0.25 s focus delay. That gives three shots and two moves. A cancel takes effect
    // after the current shot and its interval, before the next progress report.
    static const std::vector<SequenceCase> cases = {
        {"FocusBracketTakesNShotsWithNMinusOneMoves",
         [](cli::SDKProxy& p) { p.focusBracket(3, 5, 2.0, false); },
         "",
         0,
         std::vector<std::string>{"progress 0", "sleep 1", "progress 0"} + kShot +
             std::vector<std::string>{"sleep 2", "progress 1", "set nearFar=0x5", "sleep 0.25"} +
             kShot +
             std::vector<std::string>{"sleep 2", "progress 2", "set nearFar=0x5", "sleep 0.25"} +
             kShot + std::vector<std::string>{"sleep 2", "completed"}},
        {"FocusBracketWithOffsetZeroNeverMovesTheFocus",
         [](cli::SDKProxy& p) { p.focusBracket(2, 0, 0.5, false); },
         "",
         0,
         std::vector<std::string>{"progress 0", "sleep 1", "progress 0"} + kShot +
             std::vector<std::string>{"sleep 0.5", "progress 1"} + kShot +
             std::vector<std::string>{"sleep 0.5", "completed"}},
        {"FocusBracketOfZeroShots",
         [](cli::SDKProxy& p) { p.focusBracket(0, 5, 0.5, false); },
         "",
         0,
         {"progress 0", "sleep 1", "completed"}},
        {"SimulatedFocusBracketMovesButNeverPresses",
         [](cli::SDKProxy& p) { p.focusBracket(2, -3, 0.5, true); },
         "",
         0,
         {"progress 0", "sleep 1", "progress 0", "sleep 0.5", "progress 1", "set nearFar={-3}",
          "sleep 0.25", "sleep 0.5", "completed"}},
        {"CancelDuringShotTwoLetsItFinish",
         [](cli::SDKProxy& p) { p.focusBracket(4, 5, 0.5, false); },
         "press",
         3,
         std::vector<std::string>{"progress 0", "sleep 1", "progress 0"} + kShot +
             std::vector<std::string>{"sleep 0.5", "progress 1", "set nearFar=0x5", "sleep 0.25"} +
             kShot +
             std::vector<std::string>{"sleep 0.5", "progress 2", "set nearFar=0x5", "sleep 0.25"} +
             kShot + std::vector<std::string>{"sleep 0.5", "cancelled"}},
        {"ExposureBracketShootsOneBurstAndIgnoresCancel",
         [](cli::SDKProxy& p) { p.exposureBracket(1, 0.5, false); },
         "press",
         1,
         {"set positionKey=0x2", "set driveMode={drive[1]}", "sleep 1", "press", "release",
          "sleep 1", "set driveMode=0x1", "sleep 0.5", "completed"}},
        {"SimulatedExposureBracketOnlyWaits",
         [](cli::SDKProxy& p) { p.exposureBracket(1, 0.5, true); },
         "",
         0,
         {"sleep 0.5", "completed"}},
        {"CombinedBracketSetsAndResetsTheDriveMode",
         [](cli::SDKProxy& p) { p.combinedBracket(2, -3, 1, 0.5, false); },
         "",
         0,
         std::vector<std::string>{"set positionKey=0x2", "set driveMode={drive[1]}", "sleep 1",
                                  "progress 0"} +
             kLongPress +
             std::vector<std::string>{"sleep 0.5", "progress 1", "set nearFar={-3}",
                                      "sleep 0.25"} +
             kLongPress +
             std::vector<std::string>{"sleep 0.5", "sleep 1", "set positionKey=0x2",
                                      "set driveMode=0x1", "completed"}},
        {"SimulatedCombinedBracketStillSetsTheDriveMode",
         [](cli::SDKProxy& p) { p.combinedBracket(2, 4, 1, 0.5, true); },
         "",
         0,
         {"set positionKey=0x2", "set driveMode={drive[1]}", "sleep 1", "progress 0", "sleep 0.5",
          "progress 1", "set nearFar=0x4", "sleep 0.25", "sleep 0.5", "sleep 1",
          "set positionKey=0x2", "set driveMode=0x1", "completed"}},
        {"CombinedBracketOfZeroPositions",
         [](cli::SDKProxy& p) { p.combinedBracket(0, 4, 1, 0.5, false); },
         "",
         0,
         {"set positionKey=0x2", "set driveMode={drive[1]}", "sleep 1", "sleep 1",
          "set positionKey=0x2", "set driveMode=0x1", "completed"}},
        {"CancelledCombinedBracketResetsTheDriveMode",
         [](cli::SDKProxy& p) { p.combinedBracket(3, 4, 1, 0.5, false); },
         "release",
         1,
         std::vector<std::string>{"set positionKey=0x2", "set driveMode={drive[1]}", "sleep 1",
                                  "progress 0"} +
             kLongPress +
             std::vector<std::string>{"sleep 0.5", "sleep 1", "set positionKey=0x2",
                                      "set driveMode=0x1", "cancelled"}},
        {"ProgramWithABulbAndANormalStep",
         [](cli::SDKProxy& p) {
             // The bulb step sets shutter 0x0 and holds the press 3 s beside the timer. The normal
             // step's arguments select cache positions: fNumber 3, iso 1, shutter 2.
             p.customBracket({step(true, 3, 0, 0), step(false, 2, 1, 3)}, false);
         },
         "",
         0,
         std::vector<std::string>{
             "progress 0", "set fNumber={fNumber[0]}", "sleep 0.25", "set iso={iso[0]}",
             "sleep 0.25",
             // the step holds the shutter 3 s while the countdown ticks beside it
             "set shutter=0x0", "press", "sleep 3", "timer 3", "sleep 1", "timer 2", "sleep 1",
             "timer 1", "sleep 1", "release", "sleep 1", "timer 0", "sleep 1", "sleep 0.75",
             "progress 1", "set fNumber={fNumber[3]}", "sleep 0.25", "set iso={iso[1]}",
             "sleep 0.25", "set shutter={shutter[2]}", "sleep 0.25"} +
             kShot + std::vector<std::string>{"sleep 0.75", "completed"},
         false,
         false},
        {"SimulatedBulbStepWaitsWithoutTheShutter",
         [](cli::SDKProxy& p) { p.customBracket({step(true, 2, 1, 1)}, true); },
         "",
         0,
         {"progress 0", "set fNumber={fNumber[1]}", "sleep 0.25", "set iso={iso[1]}",
          "sleep 0.25", "sleep 2", "timer 2", "sleep 1", "timer 1", "sleep 1", "sleep 1",
          "timer 0", "sleep 1", "sleep 0.75", "completed"},
         false,
         false},
        {"BulbStepOfZeroSecondsCountsDownOnce",
         [](cli::SDKProxy& p) { p.customBracket({step(true, 0, 0, 0)}, false); },
         "",
         0,
         {"progress 0", "set fNumber={fNumber[0]}", "sleep 0.25", "set iso={iso[0]}",
          "sleep 0.25", "set shutter=0x0", "press", "release", "sleep 1", "timer 0", "sleep 1",
          "sleep 0.75", "completed"},
         false,
         false},
        {"ProgramPassesOverItemsThatAreNotSteps",
         [](cli::SDKProxy& p) {
             // The null item and the plain QObject each still take a progress index (0 and 1) but
             // send no command. The real step is index 2.
             p.customBracket({nullptr, std::make_shared<QObject>(), step(false, 1, 1, 1)}, true);
         },
         "",
         0,
         {"progress 0", "progress 1", "progress 2", "set fNumber={fNumber[1]}", "sleep 0.25",
          "set iso={iso[1]}", "sleep 0.25", "set shutter={shutter[1]}", "sleep 0.25",
          "sleep 0.75", "completed"},
         false,
         false},
        {"CancelAfterAProgramStepEndsBeforeTheNext",
         [](cli::SDKProxy& p) { p.customBracket({step(false, 1, 1, 1), step(false, 2, 2, 2)}, true); },
         "progress 0",
         1,
         {"progress 0", "set fNumber={fNumber[1]}", "sleep 0.25", "set iso={iso[1]}",
          "sleep 0.25", "set shutter={shutter[1]}", "sleep 0.25", "sleep 0.75", "cancelled"},
         false,
         false},
    };
    // Built once and shared by every instantiation.
    return cases;
}

class BridgeSequenceTest : public BridgeTest, public ::testing::WithParamInterface<SequenceCase> {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // The device is connected and both delays are set before logging starts. Commands are
        // logged only from here on.
        connectDeviceQuietly();
        proxy->setFocusDelay(kFocusDelay);
        proxy->setCaptureDelay(kCaptureDelay);
        sdkEvents = SdkEvents::Commands;
        // The cache is read before the drive-mode list is changed, so {drive[i]} is taken from
        // kDriveModes rather than from the cache.
        cache = cli::currentCameraDevice()->cacheSnapshot();
        // A drive-mode list unlike the default one, set quietly: only a
        // refresh of the cache before choosing a mode finds its entries.
        sim::setPropertyValues(0x10E, kDriveModes);
        // Clears the connection's events, so the log holds only the sequence's events.
        log.clear();
    }

    // The expected lists set driveMode to {drive[1]}, the second entry, before the burst, and to
    // 0x1 afterwards.
    static inline const std::vector<std::uint64_t> kDriveModes = {0x1, 0x40305, 0x30002};

    // Replaces the placeholders of an expected event.
    std::string expand(const std::string& event) const {
        // Either a name and an index (groups 1 and 2) or a negative number (group 3). Only the
        // first placeholder in an event is replaced, and each expected event holds at most one.
        static const std::regex placeholder(R"(\{(\w+)\[(\d+)\]\}|\{(-\d+)\})");
        std::smatch m;
        if (!std::regex_search(event, m, placeholder)) {
            return event;
        }
        std::string value;
        if (m[3].matched) {
            // "-3" becomes -3, cast to a 64-bit unsigned value, which formats as
            // 0xfffffffffffffffd.
            value = hex(static_cast<unsigned long long>(std::stoll(m[3].str())));
        } else {
            const std::size_t i = std::stoul(m[2].str());
            const std::string name = m[1].str();
            const auto at = [&](const auto& list) {
                // An index past the list fails the expectation and inserts "?", so the comparison
                // fails as well instead of reading out of range.
                EXPECT_LT(i, list.size()) << name;
                return i < list.size() ? hex(list[i]) : std::string("?");
            };
            if (name == "fNumber") {
                value = at(cache.fNumber.possible);
            } else if (name == "iso") {
                value = at(cache.isoSensitivity.possible);
            } else if (name == "shutter") {
                value = at(cache.shutterSpeed.possible);
            } else if (name == "drive") {
                value = at(kDriveModes);
            }
        }
        return m.prefix().str() + value + m.suffix().str();
    }

    cli::PropertyCache cache;
};

TEST_P(BridgeSequenceTest, RunsInExactOrder) {
    const SequenceCase& c = GetParam();
    std::atomic<int> seen{0};
    std::atomic<bool> capturingSeen{false};
    // The hook runs on every logged event. It records whether the proxy reported capturing at any
    // of them, and cancels on the occurrence-th match of cancelAfter.
    log.setHook([&](const std::string& event) {
        if (proxy->isCapturing()) {
            capturingSeen = true;
        }
        if (!c.cancelAfter.empty() && event == c.cancelAfter && ++seen == c.occurrence) {
            proxy->cancel();
        }
    });
    c.start(*proxy);
    // Runs virtual time until no pending work is left, so the whole sequence, with all its pauses,
    // has run by the next line.
    clock.runUntilIdle();

    std::vector<std::string> expected;
    for (const std::string& event : c.expected) {
        expected.push_back(expand(event));
    }
    EXPECT_THAT(log.events(), ElementsAreArray(expected));
    // Each sequence ends with exactly one report, whether completed or cancelled.
    EXPECT_EQ(log.count("completed") + log.count("cancelled"), 1);
    EXPECT_FALSE(proxy->isCapturing());
    EXPECT_EQ(proxy->isCancelled(), c.cancelledAfterwards);
    EXPECT_EQ(capturingSeen.load(), c.capturingDuring);
}

INSTANTIATE_TEST_SUITE_P(Sequences, BridgeSequenceTest, ::testing::ValuesIn(sequenceCases()),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) {
                             return std::string(info.param.name);
                         });

// --- flags, logs and cross-sequence behaviour ----------------------------------

using BridgeCaptureTest = BridgeSequenceTest;
using BridgeNoDeviceTest = BridgeTest;

TEST_F(BridgeCaptureTest, ProgramLogsEachStep) {
    proxy->customBracket({step(false, 2, 1, 3), nullptr, step(true, 1, 0, 0)}, true);
    clock.runUntilIdle();
    const QStringList lines = logLines();
    // Starts the comparison at the bracket's header, skipping the lines logged while connecting.
    const qsizetype first = lines.indexOf("CustomBracket: 3");
    ASSERT_GE(first, 0);
    // The null item logs only its step index. The simulated bulb step still logs the shutter
    // opening and closing.
    EXPECT_EQ(lines.mid(first),
              QStringList({"CustomBracket: 3", "  step: 0", "    aperture: 3", "         iso: 1",
                           "    isBulb: false", "  step: 1", "  step: 2", "    aperture: 0",
                           "         iso: 0", "    isBulb: true", "      shutter open",
                           "      shutter closed"}));
}

TEST_F(BridgeCaptureTest, CancelLeftByAnExposureBracketIsClearedByTheNextBracket) {
    // Starting a bracket drops a cancel made before it. Right after the call the proxy is
    // capturing and not cancelled.
    proxy->cancel();
    proxy->focusBracket(2, 1, 0.5, true);
    EXPECT_FALSE(proxy->isCancelled());
    EXPECT_TRUE(proxy->isCapturing());
    clock.runUntilIdle();
    EXPECT_EQ(log.events().back(), "completed");
}

// A cancel pressed as a capture ends, too late to stop it, is not left
// over: the next capture, on the same bridge, takes all its shots whether
// or not its start drops a request made before.
TEST_F(BridgeCaptureTest, ACancelAsACaptureEndsIsNotLeftForTheNext) {
    const std::vector<std::pair<const char*, std::function<void(cli::SDKProxy&)>>> captures = {
        {"focus", [](cli::SDKProxy& p) { p.focusBracket(2, 1, 0.5, false); }},
        {"combined", [](cli::SDKProxy& p) { p.combinedBracket(2, 1, 1, 0.5, false); }},
        {"program",
         [](cli::SDKProxy& p) {
             p.customBracket({step(false, 1, 1, 1), step(false, 2, 2, 2)}, false);
         }},
    };
    const std::vector<std::string> moments = {"completed", "after the end"};
    for (const auto& [name, start] : captures) {
        for (const std::string& moment : moments) {
            SCOPED_TRACE(std::string(name) + ", cancel at " + moment);
            // TearDown then SetUp gives each capture and moment a fresh fixture inside one test.
            // SCOPED_TRACE names the combination that fails.
            TearDown();
            SetUp();
            log.setHook([&, this](const std::string& event) {
                // The cancel comes either on the first completed report or, after the loop, once
                // the sequence has fully ended.
                if (event == moment && log.count(moment) == 1) {
                    proxy->cancel();
                }
            });
            start(*proxy);
            clock.runUntilIdle();
            if (moment == "after the end") {
                proxy->cancel();
            }
            log.setHook(nullptr);
            EXPECT_EQ(log.count("completed"), 1);
            EXPECT_FALSE(proxy->isCancelled()) << "a request left for the next capture";
            log.clear();
            start(*proxy);
            clock.runUntilIdle();
            // Each capture takes two shots, so two presses show that no left-over cancel cut the
            // second run short.
            EXPECT_EQ(log.count("press"), 2);
            EXPECT_EQ(log.events().back(), "completed");
        }
    }
}

// The end report comes once the sequence has let go of the capture: a
// capture started from it is running, and says so, to its end.
TEST_F(BridgeCaptureTest, ACaptureStartedFromTheEndReportIsCapturing) {
    std::atomic<bool> started{false};
    std::atomic<int> progressWhileNotCapturing{0};
    log.setHook([&, this](const std::string& event) {
        // The second capture is started from within the first one's completed report, only once.
        // From then on, any progress logged while the proxy says it is not capturing is counted.
        if (event == "completed" && !started.exchange(true)) {
            EXPECT_TRUE(proxy->focusBracket(2, 1, 0.5, true));
        } else if (started && event.rfind("progress", 0) == 0 && !proxy->isCapturing()) {
            ++progressWhileNotCapturing;
        }
    });
    proxy->focusBracket(1, 1, 0.5, true);
    clock.runUntilIdle();
    log.setHook(nullptr);
    // Two end reports: the outer capture's and the one started from it.
    EXPECT_EQ(log.count("completed"), 2);
    EXPECT_EQ(progressWhileNotCapturing.load(), 0);
    EXPECT_FALSE(proxy->isCapturing());
}

TEST_F(BridgeNoDeviceTest, ProgramWithoutADeviceObjectKeepsItsTimingAndSkipsTheCommands) {
    ASSERT_TRUE(proxy->initialiseSDK().has_value());
    ASSERT_EQ(cli::currentCameraDevice(), nullptr);
    sdkEvents = SdkEvents::Commands;
    log.clear();
    proxy->customBracket({step(false, 1, 1, 1), step(false, 2, 2, 2)}, false);
    clock.runUntilIdle();
    // Each step keeps its three 1 s setting pauses and one 0.5 s step pause under this fixture's
    // default delays. No command and no shot is logged.
    EXPECT_THAT(log.events(), ElementsAre("progress 0", "sleep 1", "sleep 1", "sleep 1",
                                          "sleep 0.5", "progress 1", "sleep 1", "sleep 1",
                                          "sleep 1", "sleep 0.5", "completed"));
    EXPECT_FALSE(proxy->isCapturing());
}

TEST_F(BridgeNoDeviceTest, RealBulbStepWithoutADeviceObjectStillLastsItsSeconds) {
    ASSERT_TRUE(proxy->initialiseSDK().has_value());
    ASSERT_EQ(cli::currentCameraDevice(), nullptr);
    sdkEvents = SdkEvents::Commands;
    log.clear();
    proxy->customBracket({step(true, 2, 1, 1)}, false);
    clock.runUntilIdle();
    // The countdown reports 2, 1, 0 beside the two-second step, as with a camera.
    EXPECT_THAT(log.events(), ElementsAre("progress 0", "sleep 1", "sleep 1", "sleep 2", "timer 2",
                                          "sleep 1", "timer 1", "sleep 1", "sleep 1", "timer 0",
                                          "sleep 1", "sleep 0.5", "completed"));
}

TEST_F(BridgeCaptureTest, RackFocusAndMagnifierRunOnTheirOwnBlocks) {
    proxy->rackFocus(-2);
    // Ratio of the third offered entry (40), the default position (320, 240)
    // moved by (-10, +5).
    proxy->setMagnification(2, 10, -5);
    // Each call started its own block. Both are active before any virtual time runs.
    EXPECT_EQ(clock.activeBlocks(), 2);
    clock.runUntilIdle();
    // Packs the ratio 40 above bit 32, x 320 - 10 = 310 above bit 16, and y 240 + 5 = 245 below
    // it.
    const std::uint64_t magnifier = std::uint64_t{40} << 32 | 310u << 16 | 245u;
    EXPECT_THAT(log.events(),
                ElementsAre("set nearFar=" + hex(static_cast<unsigned long long>(-2LL)),
                            "set magnifier=" + hex(magnifier)));
    // The simulated camera holds the same packed value afterwards.
    EXPECT_EQ(sim::propertyValue(0x11D), magnifier);
}

// A sequence outlives the SDK or the connection and still ends with exactly
// one report: a connection the camera dropped ends it at its next cancel
// test (as lost: nobody cancelled it), anything else lets it run on.
struct InterruptionCase {
    const char* name;
    std::function<void(cli::SDKProxy&)> interrupt;
    // True when the interruption ends the sequence as lost. False when the sequence runs on to
    // completion.
    bool ends = false;
};

class BridgeInterruptionTest : public BridgeSequenceTest {};

TEST_F(BridgeInterruptionTest, SequencesEndWithOneReport) {
    const std::vector<InterruptionCase> interruptions = {
        {"release", [](cli::SDKProxy& p) { p.releaseSDK(); }},
        {"drop",
         [](cli::SDKProxy&) {
             // The notifications are delivered before the hook returns, so the drop is reported
             // before the sequence's next cancel test.
             sim::dropConnection();
             sim::waitForNotifications();
         },
         true},
        {"disconnect", [](cli::SDKProxy& p) { p.disconnect(); }},
    };
    const std::vector<std::pair<const char*, std::function<void(cli::SDKProxy&)>>> sequences = {
        {"focus", [](cli::SDKProxy& p) { p.focusBracket(3, 2, 0.5, false); }},
        {"combined", [](cli::SDKProxy& p) { p.combinedBracket(3, 2, 1, 0.5, false); }},
        {"program",
         [](cli::SDKProxy& p) {
             // The bulb step in the middle puts an interruption at progress 1 during a bulb
             // exposure.
             p.customBracket({step(false, 1, 1, 1), step(true, 2, 1, 1), step(false, 1, 1, 1)},
                             false);
         }},
    };
    for (const auto& interruption : interruptions) {
        for (const auto& [name, start] : sequences) {
            SCOPED_TRACE(std::string(name) + " / " + interruption.name);
            // Each sequence and interruption pair runs on a fresh fixture.
            TearDown();
            SetUp();
            std::atomic<bool> done{false};
            log.setHook([&](const std::string& event) {
                // The interruption runs once, at the second step's progress report. exchange keeps
                // a later "progress 1" from repeating it.
                if (event == "progress 1" && !done.exchange(true)) {
                    interruption.interrupt(*proxy);
                }
            });
            start(*proxy);
            clock.runUntilIdle();
            EXPECT_TRUE(done);
            EXPECT_EQ(log.count("completed"), interruption.ends ? 0 : 1);
            EXPECT_EQ(log.count("capture lost"), interruption.ends ? 1 : 0);
            EXPECT_EQ(log.count("cancelled"), 0);
            // A lost sequence never reaches the third step. The others do, exactly once.
            EXPECT_EQ(log.count("progress 2"), interruption.ends ? 0 : 1);
            EXPECT_FALSE(proxy->isCapturing());
            EXPECT_FALSE(proxy->isCancelled()); // nothing left over for the next capture
        }
    }
}

// --- on the realistic camera, in virtual time ---------------------------------------

class BridgeRealisticCameraTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        connectDeviceQuietly();
        // Default timings make the simulated camera take time for its actions. SDK commands are
        // not logged, so only the reports and the saved pictures are checked.
        sim::setTimings(sim::Timings{});
        sdkEvents = SdkEvents::None;
        log.clear();
    }

    // The focus position of each saved picture, in the order the pictures were saved.
    static std::vector<std::int32_t> focusPositions() {
        std::vector<std::int32_t> positions;
        for (const sim::SavedPicture& picture : sim::savedPictures()) {
            positions.push_back(picture.focusPosition);
        }
        return positions;
    }
};

// A focus step takes the camera 30 ms: the shot after it waits until the
// camera reports the focus there, however short the focus delay.
TEST_F(BridgeRealisticCameraTest, EachShotWaitsForItsFocusStepWhateverTheDelay) {
    // A zero focus delay must still give positions start, +5 and +10, one step of 5 before each
    // later shot.
    for (const double focusDelay : {0.25, 0.0}) {
        SCOPED_TRACE(focusDelay);
        TearDown();
        SetUp();
        const std::int32_t start = sim::focusPosition();
        proxy->setFocusDelay(focusDelay);
        proxy->focusBracket(3, 5, 0.5, false);
        clock.runUntilIdle();
        EXPECT_EQ(log.count("completed"), 1);
        EXPECT_EQ(focusPositions(), (std::vector<std::int32_t>{start, start + 5, start + 10}));
    }
}

// Each long press of a combined bracket is held until the camera has shot
// the burst of five pictures, however long each exposure.
TEST_F(BridgeRealisticCameraTest, EveryBracketPictureIsTakenWhateverTheExposure) {
    // Each shutter value packs its numerator above bit 16 and its denominator below: 1/125 and
    // 4/10.
    for (const std::uint64_t shutter : {1u << 16 | 125u, 4u << 16 | 10u}) { // 1/125 s, 0.4 s
        SCOPED_TRACE(shutter);
        TearDown();
        SetUp();
        // The drive-mode list and the shutter are changed quietly, so loadProperties is needed for
        // the device to read the new values.
        sim::setPropertyValues(0x10E, {0x1, 0x40305});
        sim::setPropertyValue(0x103, shutter);
        cli::currentCameraDevice()->loadProperties();
        proxy->setFocusDelay(0.25);
        proxy->combinedBracket(2, 5, 1, 0.5, false);
        clock.runUntilIdle();
        EXPECT_EQ(log.count("completed"), 1);
        const std::vector<sim::SavedPicture> pictures = sim::savedPictures();
        // Two focus positions times a burst of five gives ten pictures, all taken in the bracket
        // drive mode.
        ASSERT_EQ(pictures.size(), 10u);
        EXPECT_EQ(pictures.front().driveMode, 0x40305u);
        // The last burst lies one focus step of 5 beyond the first.
        EXPECT_EQ(pictures.back().focusPosition, pictures.front().focusPosition + 5);
    }
}

} // namespace
