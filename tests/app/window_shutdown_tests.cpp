// Closing the window while the shutter is held: the shell lets the shutter
// up before it disconnects, calls nothing of the SDK after releasing it, and
// keeps its two pauses where they belong (0.2 s from the close to the
// background step, 0.1 s from the disconnection to the SDK's release).
#include "shell_test_support.h"

#include "bridge/shutdown_test_support.h"
#include "camera/Programs.h"

namespace sim = SCRSDK::sim;
using camera::CaptureType;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

struct HeldShutter {
    const char* name;
    CaptureType type;
    // Seconds after the press at which the window is closed.
    double closeAfter;
};

void PrintTo(const HeldShutter& c, std::ostream* os) {
    *os << c.name;
}

class WindowShutdownTest : public shell_test::ShellTest,
                           public ::testing::WithParamInterface<HeldShutter> {};

} // namespace

TEST_P(WindowShutdownTest, TheShutterGoesUpBeforeTheDisconnectionAndNothingFollowsTheRelease) {
    const HeldShutter& c = GetParam();
    startApplication();
    connect();
    camera::Camera& model = application->camera();
    model.captureType = c.type;
    if (c.type == CaptureType::exposure) {
        ASSERT_GT(model.bracketCaptureModeValues().size(), 1);
        model.bracketCaptureModeValue = model.bracketCaptureModeValues().at(1).index;
        // Shots a second apart: the press is held while the camera shoots
        // the burst.
        sim::Timings slowBurst = sim::timings();
        slowBurst.burstInterval = 1.0;
        sim::setTimings(slowBurst);
    } else {
        // A program of one 30 s bulb exposure.
        model.programs->addProgram();
        std::shared_ptr<camera::Program> program = model.programs->programs().back();
        program->addStep(30, 1, 2, 1.0);
        program->steps().back()->isBulb = true;
        model.programs->selectedProgram = program;
        // Saved: closing asks nothing.
        ASSERT_TRUE(model.programs->savePrograms());
    }
    QTest::mouseClick(application->body()->findChild<QPushButton*>("captureButton"),
                      Qt::LeftButton);
    ASSERT_TRUE(advanceUntil([this] { return log.count("press") == 1; }));
    advance(c.closeAfter);
    ASSERT_EQ(log.count("release"), 0) << "the shutter is held";

    const double closedAt = clock.now();
    application->body()->close();
    ASSERT_TRUE(advanceUntil([this] { return terminatedAt >= 0; }));
    advance(60);

    EXPECT_THAT(shutdownEvents({"press", "release", "Disconnect", "Release"}),
                ElementsAre("log onDisappear()", "log onDisappear()-bg", "release", "Disconnect",
                            "Release", "log onDisappear()-bg completed", "terminate"));
    // The background step starts 0.2 s after the close; the disconnection
    // and the release stand 0.1 s apart; the main-thread steps take no time.
    EXPECT_NEAR(timeOf("log onDisappear()-bg") - closedAt, 0.2, 0.015);
    EXPECT_NEAR(timeOf("Disconnect") - timeOf("log onDisappear()-bg"), 0.0, 0.015);
    EXPECT_NEAR(timeOf("Release") - timeOf("Disconnect"), 0.1, 0.015);
    EXPECT_NEAR(terminatedAt - timeOf("Release"), 0.0, 0.015);
    // The SDK's release is the last call into it.
    const std::vector<sim::JournalEntry> journal = sim::journal();
    std::size_t released = journal.size();
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (journal[i].call == "Release") {
            released = i;
        }
    }
    EXPECT_THAT(shutdown_test::callsFrom(released), ElementsAreArray({"Release "}));
    shutdown_test::expectShutterReleased();
}

INSTANTIATE_TEST_SUITE_P(HeldShutters, WindowShutdownTest,
                         ::testing::Values(HeldShutter{"ABulbExposure", CaptureType::program, 5},
                                           HeldShutter{"AnExposureBracketsBurst",
                                                       CaptureType::exposure, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });
