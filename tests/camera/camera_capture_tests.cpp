// Capture start and capture reports of the model, each capture type real
// and simulated, over the real bridge and the simulated camera in virtual
// time: what the bridge is sent, the texts in the order they appear, the
// busy state, refusals, and captures that a lost connection ends.
#include "camera_test_support.h"

#include "device/SDKProxy.h"

#include <QString>

namespace sim = SCRSDK::sim;
using camera::CameraState;
using camera::CaptureState;
using camera::CaptureType;
using camera_test::CameraTest;
using camera_test::hex;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Keeps the events that start with any of the prefixes, in their own order. For example, {"press",
// "set nearFar=0x4", "release"} with {"press", "set "} gives {"press", "set nearFar=0x4"}. An
// empty prefix list keeps nothing.
std::vector<std::string> only(const std::vector<std::string>& events,
                              const std::vector<std::string>& prefixes) {
    std::vector<std::string> kept;
    for (const std::string& event : events) {
        for (const std::string& prefix : prefixes) {
            // rfind from position 0 can only match at the very start, so this is a starts-with
            // test, not a search through the event.
            if (event.rfind(prefix, 0) == 0) {
                kept.push_back(event);
                // The break keeps an event once even when several prefixes match it, as "set " and
                // "set nearFar" both match "set nearFar=…".
                break;
            }
        }
    }
    return kept;
}

// Joins two lists, a first, so an expected list can be built as a progress run followed by its
// closing text. a is taken by value and returned with b appended.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The progress texts of a run of n reports after the start cleared them; a
// focus bracket reports its first index twice (before and after its first
// pause).
std::vector<std::string> progressTexts(const std::string& verb, int n, std::int64_t total,
                                       bool firstTwice = true) {
    // The list opens with "" because a start clears the progress text. For example,
    // progressTexts("Capturing", 2, 10) gives "", "Capturing 1 of 10", "Capturing 1 of 10",
    // "Capturing 2 of 10"; with firstTwice false the second entry is not there.
    std::vector<std::string> texts = {""};
    for (int i = 0; i < n; ++i) {
        const std::string text =
            verb + " " + std::to_string(i + 1) + " of " + std::to_string(total);
        texts.push_back(text);
        if (i == 0 && firstTwice) {
            texts.push_back(text);
        }
    }
    return texts;
}

// Every test here starts from a connected camera. Its records hold only what the test itself
// causes.
class CameraCaptureTest : public CameraTest {
protected:
    void SetUp() override {
        CameraTest::SetUp();
        startUpAndConnect();
        // The records are cleared after connecting, so the changes and log lines made by the
        // connection never reach the expectations.
        changes.clear();
        log.clear();
    }

    // Selects a program of these steps: (shutter speed or bulb seconds,
    // ISO, aperture, bulb).
    std::shared_ptr<camera::Program> selectProgram(
        const std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, bool>>& steps) {
        // The last program in the list is taken as the one just added, and the steps go onto it.
        camera->programs->addProgram();
        std::shared_ptr<camera::Program> program = camera->programs->programs().back();
        for (const auto& [shutter, iso, aperture, bulb] : steps) {
            // Each step is added with the given positions, then isBulb is set on the step just
            // added. For a bulb step the first value is read as seconds, not as a position in the
            // shutter-speed list.
            program->addStep(shutter, iso, aperture, 1.0);
            program->steps().back()->isBulb = bulb;
        }
        // The program is selected only after its steps exist. The program test relies on this: the
        // total it reads follows the selected program's step count.
        camera->programs->selectedProgram = program;
        return program;
    }

    // A program of `count` steps at the camera's current positions.
    std::shared_ptr<camera::Program> selectProgramOf(int count) {
        // Every step repeats the camera's current positions. These are in the camera's lists, so a
        // program made this way is never refused for a value not listed.
        return selectProgram(
            std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, bool>>(
                count, {camera->shutterSpeed(), camera->iso(), camera->aperture(), false}));
    }

    // The camera's first continuous bracket mode whose name ends so.
    camera::BracketMode listedMode(const QString& ending) const {
        // The first mode whose key ends with the text wins. With no match, the test gets a
        // non-fatal failure and a default mode, and its index is then used as it stands.
        for (const camera::BracketMode& mode : camera->bracketCaptureModeValues()) {
            if (mode.key.endsWith(ending)) {
                return mode;
            }
        }
        ADD_FAILURE() << "no mode ending " << ending.toStdString();
        return {};
    }

    // Pictures of the simulated camera so far.
    std::size_t shots() const { return sim::savedPictures().size(); }
};

TEST_F(CameraCaptureTest, RealFocusBracketReportsEachShotAndCompletes) {
    camera->captureType = CaptureType::focus;
    camera->focusBracketingDirection = 0;
    changes.clear();
    // The fourth argument is 0.5 and the third asks for a real capture. The model is busy and
    // capturing as soon as startCapture returns, before any virtual time has passed.
    camera->startCapture(10, 4, false, 0.5);
    EXPECT_TRUE(camera->isBusyCapturing());
    EXPECT_EQ(camera->captureState(), CaptureState::capturing);
    EXPECT_FALSE(camera->isSimulating());
    EXPECT_EQ(camera->numberOfImages(), 10);
    runCapture();

    // Twelve texts: the cleared "", the first report twice, reports 2 to 10, then the completion
    // text.
    EXPECT_THAT(changes.of("captureProgress"),
                ElementsAreArray(progressTexts("Capturing", 10, 10) +
                                 std::vector<std::string>{"Capture completed."}));
    // The countdown follows the same reports, so "10" also shows twice. After that it is the total
    // minus the index plus one, for example 10 − 3 + 1 = 8 at the third picture.
    EXPECT_THAT(changes.of("captureCountdown"),
                ElementsAre("", "10", "10", "9", "8", "7", "6", "5", "4", "3", "2", "1"));
    // ofAll keeps both properties in one list, in the order they changed: busy and capturing at
    // the start, then idle and ready at the end.
    EXPECT_THAT(changes.ofAll({"isBusyCapturing", "captureState"}),
                ElementsAre("isBusyCapturing=true", "captureState=capturing",
                            "isBusyCapturing=false", "captureState=ready"));

    // Direction 0 moves the focus by -4 between the ten shots.
    std::vector<std::string> expected = {"press", "release"};
    // The first shot is taken where the focus already is. Each of the nine later shots is preceded
    // by one move of -4, so there are nine moves for ten shots. Direction 1 in the next test moves
    // by +4.
    for (int i = 1; i < 10; ++i) {
        expected.insert(expected.end(), {"set nearFar=" + hex(-4), "press", "release"});
    }
    EXPECT_THAT(only(sdkCommands(), {"press", "release", "set nearFar"}),
                ElementsAreArray(expected));
    // Pictures are saved after the model reports completion, so virtual time runs (limit 5) until
    // all ten are in the simulated camera.
    EXPECT_TRUE(advanceUntil([this] { return shots() == 10; }, 5));
}

// A simulated focus bracket makes the same nine focus moves but presses nothing. Its texts say
// Simulating, and it leaves no pictures.
TEST_F(CameraCaptureTest, SimulatedFocusBracketMovesTheFocusButTakesNoPicture) {
    camera->captureType = CaptureType::focus;
    camera->focusBracketingDirection = 1;
    changes.clear();
    camera->startCapture(10, 4, true, 0.5);
    EXPECT_TRUE(camera->isSimulating());
    runCapture();
    EXPECT_THAT(changes.of("captureProgress"),
                ElementsAreArray(progressTexts("Simulating", 10, 10) +
                                 std::vector<std::string>{"Simulation completed."}));
    EXPECT_THAT(changes.of("isSimulating"), ElementsAre("true", "false"));
    // The filter takes presses too. The result is only the nine moves, which shows that no press
    // was sent.
    EXPECT_THAT(only(sdkCommands(), {"press", "set nearFar"}),
                ElementsAreArray(std::vector<std::string>(9, "set nearFar=" + hex(4))));
    EXPECT_EQ(shots(), 0u);
}

// A cancel stops the capture after the shot, burst or step under way: what
// is left are the pictures after it, and that one's too when the stop left
// it untaken.
TEST_F(CameraCaptureTest, ACancelCountsThePicturesNotTakenAsLeft) {
    // during is the progress text that triggers the cancel. cancelled is the last text expected.
    // pictures is how many new pictures the case must leave. arrange, when set, runs before that
    // case starts.
    struct Case {
        const char* name;
        CaptureType type;
        std::int64_t count;
        bool simulate;
        const char* during; // Cancel is pressed while this shows
        const char* cancelled;
        std::size_t pictures;
        std::function<void()> arrange = {};
    };
    // Worked numbers: focus cancelled at 4 of 10 finishes shot 4, leaving 4 pictures and 6 left.
    // Combined with three-picture bursts has 5 × 3 = 15 pictures; "7 of 15" opens the third burst,
    // which completes, giving 9 pictures and 6 left. Program uses the five-step program, whatever
    // the count: 2 taken, 3 left.
    const Case cases[] = {
        {"focus", CaptureType::focus, 10, false, "Capturing 4 of 10", "Capture cancelled, 6 left.",
         4},
        {"focus simulated", CaptureType::focus, 10, true, "Simulating 4 of 10",
         "Simulation cancelled, 6 left.", 0},
        // Five bursts of three pictures, cancelled in the third.
        {"combined", CaptureType::combined, 5, false, "Capturing 7 of 15",
         "Capture cancelled, 6 left.", 9},
        {"program", CaptureType::program, 10, false, "Capturing 2 of 5",
         "Capture cancelled, 3 left.", 2},
        {"program simulated", CaptureType::program, 10, true, "Simulating 2 of 5",
         "Simulation cancelled, 3 left.", 0},
        // The camera is still writing the first picture when the second shot
        // is due; the cancel ends the wait for it, so that shot is left too.
        {"focus, the shot under way not taken", CaptureType::focus, 10, false, "Capturing 2 of 10",
         "Capture cancelled, 9 left.", 1,
         [] {
             // With 5 s per picture write, the second shot waits on the first picture. The cancel
             // at "2 of 10" ends that wait: 1 picture, 9 left. This case changes the timings and
             // is listed last, so every other case runs before it does.
             sim::Timings slowCard = sim::Timings::instant();
             slowCard.pictureWriteSeconds = 5.0;
             sim::setTimings(slowCard);
         }},
    };
    // Both are set once, before the loop: the combined case uses the three-picture mode, and the
    // program cases use the five steps. Focus cases use neither.
    camera->bracketCaptureModeValue = listedMode("_3pics").index;
    selectProgramOf(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera->captureType = c.type;
        if (c.arrange) {
            c.arrange();
        }
        changes.clear();
        // Pictures from earlier cases stay in the simulated camera, so only the difference from
        // this count is checked.
        const std::size_t shotsBefore = shots();
        // The window's Cancel goes straight to the bridge.
        QObject canceller;
        // The observer runs on every progress change but cancels only on the text of this case. It
        // is tied to canceller, which lives only for this pass of the loop.
        camera->captureProgress.observe(&canceller, [this, &c] {
            if (camera->captureProgress() == c.during) {
                camera->sdk->cancel();
            }
        });
        camera->startCapture(c.count, 4, c.simulate, 0.5);
        runCapture();
        const std::vector<std::string> progress = changes.of("captureProgress");
        // At least two texts are needed, because the one before the last is read next.
        ASSERT_GE(progress.size(), 2u);
        // The text just before the cancel text must be the one that triggered the cancel. No
        // further report may come between them.
        EXPECT_EQ(progress[progress.size() - 2], c.during);
        EXPECT_EQ(progress.back(), c.cancelled);
        EXPECT_FALSE(camera->isSimulating());
        EXPECT_EQ(camera->captureState(), CaptureState::ready);
        // Ten seconds lets pictures still being written land, such as the 5 s write of the last
        // case, before the pictures are counted.
        advance(10.0); // pictures still being written
        EXPECT_EQ(shots() - shotsBefore, c.pictures);
    }
}

TEST_F(CameraCaptureTest, ExposureBracketShowsNoProgressUntilCompletion) {
    // The exposure bracket uses the five-picture burst. Its total is the burst, not the number of
    // images.
    const camera::BracketMode mode = listedMode("03Ev_5pics");
    camera->bracketCaptureModeValue = mode.index;
    camera->captureType = CaptureType::exposure;
    EXPECT_EQ(camera->totalBracketCount(), 5); // the pictures of the burst
    changes.clear();
    // The trace is emptied so the search below finds only what this capture wrote.
    deviceTrace.str({});
    camera->startCapture(10, 4, false, 0.5);
    runCapture();
    EXPECT_THAT(changes.of("captureProgress"), ElementsAre("", "Capture completed."));
    EXPECT_THAT(changes.of("captureCountdown"), ElementsAre(""));
    EXPECT_THAT(deviceTrace.str(), HasSubstr("Capture Mode index" + std::to_string(mode.index)));
    // The drive mode is first set to the bracket mode, whose value is not checked here. Then one
    // press and one release, then the drive mode is set back to 0x1.
    EXPECT_THAT(only(sdkCommands(), {"press", "release", "set driveMode"}),
                ElementsAre(HasSubstr("set driveMode="), "press", "release", "set driveMode=0x1"));
    // One press must give all five pictures of the burst.
    EXPECT_TRUE(advanceUntil([this] { return shots() == 5; }, 5));
}

TEST_F(CameraCaptureTest, CombinedBracketShootsABurstAtEachFocusPosition) {
    const camera::BracketMode mode = listedMode("03Ev_9pics");
    camera->bracketCaptureModeValue = mode.index;
    camera->focusBracketingDirection = 1;
    camera->captureType = CaptureType::combined;
    // Before the start, the total uses the stored number of images. After startCapture(5, …), the
    // count written at the start makes it 9 × 5 = 45.
    EXPECT_EQ(camera->totalBracketCount(), 9 * camera->numberOfImages());
    changes.clear();
    log.clear();
    deviceTrace.str({});
    camera->startCapture(5, 2, false, 1.0);
    EXPECT_EQ(camera->totalBracketCount(), 45);
    runCapture();

    // Progress counts pictures: each report names the first picture of the
    // burst about to be shot.
    EXPECT_THAT(changes.of("captureProgress"),
                ElementsAre("", "Capturing 1 of 45", "Capturing 10 of 45", "Capturing 19 of 45",
                            "Capturing 28 of 45", "Capturing 37 of 45", "Capture completed."));
    // Reports fall at picture 1 + 9k: 1, 10, 19, 28, 37. The countdown at each is 45 − 9k: 45, 36,
    // 27, 18, 9.
    EXPECT_THAT(changes.of("captureCountdown"), ElementsAre("", "45", "36", "27", "18", "9"));
    EXPECT_THAT(deviceTrace.str(), HasSubstr("Capture Mode index" + std::to_string(mode.index)));
    // The first command is compared by prefix alone below, because the bracket mode's value is not
    // fixed here. After it come five bursts with a +2 focus move before each of the last four,
    // then the drive mode is set back.
    std::vector<std::string> expected = {"set driveMode=" /* the bracket mode */, "press",
                                         "release"};
    for (int i = 1; i < 5; ++i) {
        expected.insert(expected.end(), {"set nearFar=" + hex(2), "press", "release"});
    }
    expected.push_back("set driveMode=0x1");
    const std::vector<std::string> commands =
        only(sdkCommands(), {"press", "release", "set nearFar", "set driveMode"});
    // The sizes are asserted first, so reading commands[0] and the tail below stays within the
    // list.
    ASSERT_EQ(commands.size(), expected.size());
    EXPECT_EQ(commands[0].rfind("set driveMode=", 0), 0u);
    EXPECT_THAT(std::vector<std::string>(commands.begin() + 1, commands.end()),
                ElementsAreArray(expected.begin() + 1, expected.end()));
    EXPECT_TRUE(advanceUntil([this] { return shots() == 45; }, 5));
}

// The footer's total is the pictures the capture leaves: a burst gives the
// pictures of its mode, at each focus position of a combined bracket.
TEST_F(CameraCaptureTest, TotalsCountThePicturesTheCaptureLeaves) {
    // count is the number of images. total is the pictures expected from it: exposure gives the
    // burst alone (3 and 5), combined gives count × burst (7 × 3 = 21, 2 × 9 = 18), and focus
    // gives the count (2), whatever the mode.
    struct Case {
        CaptureType type;
        const char* mode;
        std::int64_t count;
        std::int64_t total;
    };
    const Case cases[] = {
        {CaptureType::exposure, "10Ev_3pics", 7, 3}, {CaptureType::combined, "10Ev_3pics", 7, 21},
        {CaptureType::exposure, "30Ev_5pics", 2, 5}, {CaptureType::combined, "05Ev_9pics", 2, 18},
        {CaptureType::focus, "05Ev_9pics", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.count));
        camera->bracketCaptureModeValue = listedMode(c.mode).index;
        camera->captureType = c.type;
        // The count is stored before the total is read, so the total already reflects this case.
        camera->numberOfImages = c.count;
        EXPECT_EQ(camera->totalBracketCount(), c.total);
        const std::size_t before = shots();
        camera->startCapture(c.count, 1, false, 0.1);
        runCapture();
        EXPECT_EQ(camera->captureProgress(), "Capture completed.");
        advance(5.0);
        // The difference of two sizes is cast to a signed type to compare with the signed total.
        EXPECT_EQ(std::int64_t(shots() - before), c.total);
    }
}

TEST_F(CameraCaptureTest, ProgramCaptureCountsStepsAndShowsTheBulbCountdown) {
    camera->captureType = CaptureType::program;
    // With the program type and no program of the test's own selected yet, the total is 0.
    ASSERT_EQ(camera->totalBracketCount(), 0);
    // Chosen after the type: the total follows the program.
    selectProgram({{10, 1, 2, false}, {3, 1, 2, true}, {12, 2, 3, false}});
    ASSERT_EQ(camera->totalBracketCount(), 3);
    changes.clear();
    // Stdout is captured to check that the start prints the program's summary: its name and a step
    // count of 3.
    testing::internal::CaptureStdout();
    camera->startCapture(10, 4, false, 0.5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "customBracket\n  steps: 3\n");
    runCapture();

    // The count written at the start already recomputes the total; the
    // program capture computes it again before it sends the steps.
    EXPECT_THAT(changes.ofAll({"totalBracketCount", "captureProgress"}),
                ElementsAre("totalBracketCount=3", "captureProgress=", "totalBracketCount=3",
                            "captureProgress=Capturing 1 of 3", "captureProgress=Capturing 2 of 3",
                            "captureProgress=Capturing 3 of 3",
                            "captureProgress=Capture completed."));
    // Step 2 is a three-second bulb step: "(3)", "(2)", "(1)", then cleared twice. The countdown
    // does not repeat its first value, unlike the focus bracket.
    EXPECT_THAT(changes.of("timerProgress"), ElementsAre("", "(3)", "(2)", "(1)", "", ""));
    EXPECT_THAT(changes.of("captureCountdown"), ElementsAre("", "3", "2", "1"));
    // The bulb step sets Bulb and holds the shutter.
    EXPECT_THAT(
        only(sdkCommands(), {"press", "release", "set shutter=0x0"}),
        ElementsAre("press", "release", "set shutter=0x0", "press", "release", "press", "release"));
}

TEST_F(CameraCaptureTest, CapturesThatCannotBeSentAreRefusedWithoutGoingBusy) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::int64_t count;
        std::int64_t offset;
        const char* text;
    };
    // The cases run in order and change settings that carry over. The step cases that set no
    // capture type rely on the program type set by "step aperture". Each text names the first bad
    // value; steps are named by their id.
    const std::vector<Case> cases = {
        {"count", [this] { camera->captureType = CaptureType::focus; }, 2147483648LL, 4,
         "Cannot capture: the number of images 2147483648 is out of range (1 to 2147483647)."},
        // A stored count or bulb time that no capture can use (the fields
        // refuse them; a stored value may still hold one).
        {"no images", [this] { camera->captureType = CaptureType::focus; }, 0, 4,
         "Cannot capture: the number of images 0 is out of range (1 to 2147483647)."},
        {"negative count", [this] { camera->captureType = CaptureType::combined; }, -5, 4,
         "Cannot capture: the number of images -5 is out of range (1 to 2147483647)."},
        {"negative offset",
         [this] {
             camera->captureType = CaptureType::combined;
             camera->focusBracketingDirection = 0;
         },
         10, 2147483649LL, "Cannot capture: the focus offset -2147483649 is out of range."},
        {"mode",
         [this] {
             camera->captureType = CaptureType::exposure;
             camera->bracketCaptureModeValue = 4294967296LL;
         },
         10, 4, "Cannot capture: the bracket mode 4294967296 is out of range."},
        {"no program",
         [this] {
             camera->captureType = CaptureType::program;
             camera->programs->selectedProgram = nullptr;
         },
         10, 4, "Cannot capture: no program is selected."},
        // A step is named by the number the editor shows for it, its value in
        // the editor's words.
        {"step aperture",
         [this] {
             camera->captureType = CaptureType::program;
             selectProgram({{10, 1, 2, false}, {10, 1, 2147483648LL, false}})->steps().at(1)->id =
                 7;
         },
         10, 4, "Cannot capture: the aperture 2147483648 of step 7 is out of range."},
        {"step shutter speed",
         [this] {
             selectProgram({{-2147483649LL, 1, 2, false}});
         },
         10, 4, "Cannot capture: the shutter speed -2147483649 of step 1 is out of range."},
        {"step bulb time",
         [this] {
             selectProgram({{10, 1, 2, false}, {4294967296LL, 1, 2, true}});
         },
         10, 4, "Cannot capture: the bulb time 4294967296 of step 2 is out of range."},
        {"step bulb time under a second",
         [this] {
             // Both bulb times are bad (0 and -3), but only step 2 is named: the first fault found
             // is the one reported.
             selectProgram({{10, 1, 2, false}, {0, 1, 2, true}, {-3, 1, 2, true}});
         },
         10, 4, "Cannot capture: the bulb time 0 of step 2 is out of range."},
        {"step ISO",
         [this] {
             selectProgram({{10, 2147483648LL, 2, false}});
         },
         10, 4, "Cannot capture: the ISO 2147483648 of step 1 is out of range."},
        {"step number",
         [this] {
             selectProgram({{10, 1, 2, false}})->steps().at(0)->id = 2147483648LL;
         },
         10, 4, "Cannot capture: the step number 2147483648 is out of range."},
        // Positions the camera's lists do not have would be shot at the
        // camera's own values.
        {"step shutter speed not listed",
         [this] {
             // The list size is one past the last position, so step 2 points at no listed shutter
             // speed. The -1 ISO below is off the list in the same way.
             selectProgram({{10, 1, 2, false}, {camera->ssValues().size(), 1, 2, false}});
         },
         10, 4, "Cannot capture: the shutter speed of step 2 is not in the camera's list."},
        {"step ISO not listed",
         [this] {
             selectProgram({{10, -1, 2, false}});
         },
         10, 4, "Cannot capture: the ISO of step 1 is not in the camera's list."},
        {"bulb step aperture not listed",
         [this] {
             selectProgram({{10, 1, 2, false},
                            {10, 1, 2, false},
                            {5, 1, camera->apertureValues().size(), true}});
         },
         10, 4, "Cannot capture: the aperture of step 3 is not in the camera's list."},
        {"bracket mode not listed",
         [this] {
             camera->captureType = CaptureType::exposure;
             camera->bracketCaptureModeValue = 0; // single shooting
         },
         10, 4, "Cannot capture: the bracket mode is not in the camera's list."},
        {"combined bracket mode not listed",
         [this] {
             camera->captureType = CaptureType::combined;
             // One past the last still-capture mode, so no listed mode matches.
             camera->bracketCaptureModeValue = camera->stillCaptureModeValues.size();
         },
         10, 4, "Cannot capture: the bracket mode is not in the camera's list."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        changes.clear();
        log.clear();
        testing::internal::CaptureStdout();
        // No simulation, so the refusal is checked on a real capture.
        camera->startCapture(c.count, c.offset, false, 0.5);
        // Nothing on stdout: the refusal comes before the program summary is printed.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(camera->captureProgress(), c.text);
        // No busy change at all: a refused capture never goes busy, unlike the start the bridge
        // itself cannot carry out at the end of the file.
        EXPECT_THAT(changes.of("isBusyCapturing"), IsEmpty());
        EXPECT_EQ(camera->captureState(), CaptureState::ready);
        // Three seconds pass and nothing is sent. The refusal text must still be there afterwards.
        advance(3.0);
        EXPECT_THAT(only(sdkCommands(), {"press", "set "}), IsEmpty());
        EXPECT_EQ(camera->captureProgress(), c.text);
    }

    // A count the exposure bracket does not send is no reason to refuse.
    camera->captureType = CaptureType::exposure;
    camera->bracketCaptureModeValue = camera->bracketCaptureModeValues().at(0).index;
    // A count beyond 32 bits still completes, because the exposure bracket shoots only the burst.
    camera->startCapture(2147483648LL, 4, true, 0.5);
    runCapture();
    EXPECT_EQ(camera->captureProgress(), "Simulation completed.");
    // Nor are a bulb step's seconds beyond the shutter-speed list.
    camera->captureType = CaptureType::program;
    // The bulb value is read as seconds, so two more than the list size is no refusal.
    selectProgram({{camera->ssValues().size() + 2, 1, 2, true}});
    camera->startCapture(10, 4, true, 0.5);
    runCapture();
    EXPECT_EQ(camera->captureProgress(), "Simulation completed.");
}

// A refusal stays while its cause does, and goes once the setting it names
// is put right (or no longer matters).
TEST_F(CameraCaptureTest, ARefusalGoesOnceItsCauseHasGone) {
    struct Case {
        const char* name;
        std::function<void()> cause;
        std::function<void()> unrelated;
        std::function<void()> fix;
    };
    // Shared by the cause, unrelated and fix lambdas of a case, which refer to it by reference.
    std::shared_ptr<camera::Program> program;
    const Case cases[] = {
        {"no program selected",
         [&] {
             camera->captureType = CaptureType::program;
             camera->programs->selectedProgram = nullptr;
         },
         [this] { camera->numberOfImages = 3; }, [&] { program = selectProgramOf(2); }},
        {"number of images beyond 32 bits",
         [this] {
             camera->captureType = CaptureType::focus;
             camera->numberOfImages = 2147483648LL;
         },
         [this] { camera->focusBracketingDelay = 2.0; }, [this] { camera->numberOfImages = 10; }},
        {"step value beyond 32 bits",
         [&] {
             camera->captureType = CaptureType::program;
             program = selectProgramOf(2);
             program->steps().at(1)->fNumber = 2147483648LL;
         },
         [this] { camera->numberOfImages = 4; },
         [&] { program->steps().at(1)->fNumber = camera->aperture(); }},
        {"step value not listed",
         [&] {
             camera->captureType = CaptureType::program;
             program = selectProgramOf(3);
             program->steps().at(2)->isoSensitivity = camera->isoValues().size();
         },
         [&] { program->steps().at(0)->fNumber = 1; },
         [&] { program->steps().at(2)->isoSensitivity = 0; }},
        {"step value not listed, another program chosen",
         [&] {
             camera->captureType = CaptureType::program;
             program = selectProgramOf(1);
             program->steps().at(0)->shutterSpeed = -1;
         },
         [this] { camera->focusBracketingOffset = 2; }, [&] { selectProgramOf(1); }},
        {"step value not listed, made a bulb step",
         [&] {
             camera->captureType = CaptureType::program;
             program = selectProgramOf(2);
             program->steps().at(0)->shutterSpeed = camera->ssValues().size();
         },
         [&] { program->addStep(camera->shutterSpeed(), camera->iso(), camera->aperture(), 1.0); },
         [&] { program->steps().at(0)->isBulb = true; }},
        {"bracket mode not listed",
         [this] {
             camera->captureType = CaptureType::exposure;
             camera->bracketCaptureModeValue = 0;
         },
         [this] { camera->numberOfImages = 4; },
         [this] { camera->bracketCaptureModeValue = listedMode("_5pics").index; }},
        {"bracket mode not listed, focus chosen",
         [this] {
             camera->captureType = CaptureType::combined;
             camera->bracketCaptureModeValue = 1;
         },
         [this] { camera->focusBracketingDirection = 0; },
         [this] { camera->captureType = CaptureType::focus; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.cause();
        log.clear();
        // The capture starts from the stored count and offset, so any refusal comes from the
        // settings the cause left.
        camera->startCapture(camera->numberOfImages(), camera->focusBracketingOffset(), false, 0.5);
        ASSERT_FALSE(camera->isBusyCapturing());
        const QString refusal = camera->captureProgress();
        EXPECT_TRUE(refusal.startsWith("Cannot capture: ")) << refusal.toStdString();
        c.unrelated();
        // A change to a setting the refusal does not name must leave the same text.
        EXPECT_EQ(camera->captureProgress().toStdString(), refusal.toStdString());
        c.fix();
        // The fix alone clears the refusal; startCapture is not called again. A bulb step reads
        // its shutter value as seconds and a focus capture uses no bracket mode, so those fixes
        // make the cause no longer matter.
        EXPECT_EQ(camera->captureProgress().toStdString(), "");
        EXPECT_THAT(only(sdkCommands(), {"press", "set driveMode"}), IsEmpty());
    }

    // A text that is no refusal stays.
    camera->captureType = CaptureType::focus;
    camera->startCapture(1, 1, true, 0.1);
    runCapture();
    // New causes of refusal set after a completed simulation do not replace its text: only a
    // refusal is cleared or recomputed.
    camera->numberOfImages = 2147483648LL;
    camera->captureType = CaptureType::program;
    camera->programs->selectedProgram = nullptr;
    EXPECT_EQ(camera->captureProgress().toStdString(), "Simulation completed.");
}

// However a capture with a bulb step ends, the countdown goes with it, and
// a tick that comes after the end is not shown.
TEST_F(CameraCaptureTest, TheBulbCountdownGoesWhenTheCaptureEnds) {
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void()> during; // once the countdown has begun
        bool pressed;                 // the bulb exposure starts
    };
    // Per its name, the first case's failed property write keeps the bulb step from starting. The
    // second case clears that failure. The lost connection is last, since no camera is left after
    // it.
    const Case cases[] = {
        {"the camera never takes Bulb",
         [] { sim::failPropertyWrite(0x103, SCRSDK::CrError_Adaptor_InvalidProperty); }, [] {},
         false},
        {"cancelled", [] { sim::clearFailures(); }, [this] { camera->sdk->cancel(); }, true},
        {"the connection lost", [] {},
         [] {
             sim::dropConnection();
             sim::waitForNotifications();
         },
         true},
    };
    camera->captureType = CaptureType::program;
    // Step 2 is a 20 s bulb step. Its countdown starts at "(20)" once the exposure begins.
    selectProgram({{camera->shutterSpeed(), camera->iso(), camera->aperture(), false},
                   {20, camera->iso(), camera->aperture(), true}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        changes.clear();
        camera->startCapture(10, 4, false, 0.5);
        if (c.pressed) {
            ASSERT_TRUE(advanceUntil([this] { return camera->timerProgress() == "(20)"; }));
            // 2.5 s into the exposure, part way through the countdown, the case's action runs.
            advance(2.5);
            c.during();
        }
        ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }));
        EXPECT_EQ(camera->timerProgress().toStdString(), "");
        if (!c.pressed) {
            // No exposure, no countdown.
            EXPECT_THAT(changes.of("timerProgress"), testing::Each(testing::Eq("")));
        }
        // A tick sent straight to the delegate after the end must not bring the countdown back,
        // even after 30 s more.
        camera->delegate()->onTimerProgress(7);
        advance(30.0);
        EXPECT_EQ(camera->timerProgress().toStdString(), "");
    }
}

TEST_F(CameraCaptureTest, LostConnectionEndsARunningCaptureOnceAsLost) {
    camera->captureType = CaptureType::focus;
    camera->startCapture(10, 4, false, 0.5);
    // The connection is dropped while the third shot is under way. Only two shots were taken, so
    // 10 − 2 = 8 are reported not taken.
    ASSERT_TRUE(advanceUntil([this] { return camera->captureProgress() == "Capturing 3 of 10"; }));
    sim::dropConnection();
    sim::waitForNotifications();
    runCapture();
    advance(5.0);
    const std::vector<std::string> progress = changes.of("captureProgress");
    // Nobody cancelled it: the camera went.
    EXPECT_EQ(progress.back(),
              "Capture stopped, the camera was lost: 8 of 10 shots were not taken.");
    EXPECT_THAT(progress, Not(Contains("Capture completed.")));
    EXPECT_THAT(progress, Not(Contains("Capturing 4 of 10")));
    EXPECT_EQ(camera->message(), "Lost connection to KV-100 (USB)");
    EXPECT_EQ(camera->state(), CameraState::noCamera);
    EXPECT_EQ(camera->captureState(), CaptureState::unavailable);
    EXPECT_FALSE(camera->sdk->isCapturing());
    // A loss is not a cancel: the bridge is neither capturing nor marked cancelled.
    EXPECT_FALSE(camera->sdk->isCancelled());
}

TEST_F(CameraCaptureTest, LostConnectionDuringAnExposureBracketIsNotReportedAsDone) {
    // A burst of three pictures two seconds apart.
    sim::Timings slowBurst = sim::Timings::instant();
    // The burst's pictures come 2 s apart. Pressed at 1 s, the first is in by 1.5 s, and the other
    // two would come at 3 s and 5 s.
    slowBurst.burstInterval = 2.0;
    sim::setTimings(slowBurst);
    camera->captureType = CaptureType::exposure;
    camera->bracketCaptureModeValue = listedMode("03Ev_3pics").index;
    camera->startCapture(10, 4, false, 0.5);
    advance(1.5); // inside the burst, pressed a second after the start
    ASSERT_EQ(shots(), 1u);
    sim::dropConnection();
    sim::waitForNotifications();
    runCapture();
    advance(5.0);
    // The burst was pressed, and its other pictures did not come: not
    // cancelled, not done.
    EXPECT_THAT(changes.of("captureProgress"),
                ElementsAre("", "Capture stopped, the camera was lost: 2 of 3 pictures were not "
                                "received before the camera was lost."));
    EXPECT_EQ(camera->captureState(), CaptureState::unavailable);
}

using CameraWithoutDeviceTest = CameraTest;

TEST_F(CameraWithoutDeviceTest, ACaptureTheBridgeCannotStartLeavesTheBusyStateAtOnce) {
    // The enumeration returns no list, so startUp leaves no device to capture with.
    sim::setEnumerationAnswersNoList(true);
    startUp();
    changes.clear();
    camera->captureType = CaptureType::focus;
    camera->startCapture(3, 1, false, 0.1);
    EXPECT_FALSE(camera->isBusyCapturing());
    EXPECT_FALSE(camera->isSimulating());
    EXPECT_EQ(camera->captureState(), CaptureState::unavailable);
    EXPECT_EQ(camera->captureProgress(), "Cannot capture: the camera is not ready.");
    // Unlike a refusal, this start goes busy and then leaves the busy state at once: true, then
    // false.
    EXPECT_THAT(changes.of("isBusyCapturing"), ElementsAre("true", "false"));

    // The text stays until a camera is connected.
    sim::setEnumerationAnswersNoList(false);
    // The text stays while the camera is only available, and is cleared once the camera is
    // connected.
    camera->scanForCameras();
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::available; }));
    EXPECT_EQ(camera->captureProgress(), "Cannot capture: the camera is not ready.");
    camera->connectCamera();
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));
    EXPECT_EQ(camera->captureProgress(), "");
}

} // namespace
