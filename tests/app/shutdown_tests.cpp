// The application shell: one camera made with the window's content, the
// last window's closing leaves the application running, and closing the
// window shuts the camera and the SDK down in order before the application
// ends, in virtual time.
#include "shell_test_support.h"

#include "app/AppDelegate.h"
#include "app/ContentView.h"

#include <QApplication>

namespace sim = SCRSDK::sim;
using camera::CameraState;
using ::testing::ElementsAre;

using ShutdownTest = shell_test::ShellTest;

TEST_F(ShutdownTest, ClosingTheWindowDisconnectsReleasesAndThenTerminates) {
    startApplication();
    app::MainWindow* window = application->body();
    EXPECT_EQ(application->body(), window);
    camera::Camera& model = application->camera();
    EXPECT_EQ(&window->contentView()->camera, &model);
    QTest::mouseClick(window->findChild<QPushButton*>("connectButton"), Qt::LeftButton);
    ASSERT_TRUE(advanceUntil([&] { return model.state() == CameraState::connected; }));

    const double closedAt = clock.now();
    window->close();
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    ASSERT_TRUE(advanceUntil([this] { return terminatedAt >= 0; }));

    EXPECT_THAT(shutdownEvents(),
                ElementsAre("log onDisappear()", "log onDisappear()-bg", "Disconnect", "Release",
                            "log onDisappear()-bg completed", "terminate"));
    // The 0.2 s delay and the 0.1 s pause; the main-thread steps take no virtual time.
    EXPECT_NEAR(terminatedAt - closedAt, 0.3, 0.02);
    EXPECT_FALSE(model.isConnected());
}

TEST_F(ShutdownTest, ClosingDuringACaptureEndsItBeforeTheSdkIsReleased) {
    startApplication();
    app::MainWindow* window = application->body();
    camera::Camera& model = application->camera();
    QTest::mouseClick(window->findChild<QPushButton*>("connectButton"), Qt::LeftButton);
    ASSERT_TRUE(advanceUntil([&] { return model.state() == CameraState::connected; }));
    model.focusBracketingDelay = 30.0;
    QTest::mouseClick(window->findChild<QPushButton*>("captureButton"), Qt::LeftButton);
    ASSERT_TRUE(advanceUntil([this] { return log.count("press") == 1; }));

    const double closedAt = clock.now();
    window->close();
    ASSERT_TRUE(advanceUntil([this] { return terminatedAt >= 0; }));
    // The 30 s pause after the shot did not hold the shutdown up.
    EXPECT_LT(terminatedAt - closedAt, 1.0);
    EXPECT_THAT(shutdownEvents(),
                ElementsAre("log onDisappear()", "log onDisappear()-bg", "Disconnect", "Release",
                            "log onDisappear()-bg completed", "terminate"));
    // Nothing of the capture ran after the release, and the one shot is kept.
    advance(60);
    const std::vector<std::string> events = log.events();
    const auto release = std::find(events.begin(), events.end(), "Release");
    EXPECT_EQ(std::count(release, events.end(), "press"), 0);
    EXPECT_EQ(sim::savedPictures().size(), 1u);
}

// Closed while a camera that takes seconds to connect has not reported the
// connection: the SDK is released only after the camera has reported it and
// was disconnected at once.
TEST_F(ShutdownTest, ClosingBeforeTheCameraReportedTheConnectionDisconnectsItFirst) {
    sim::Timings timings;
    timings.connectLatency = 3.0;
    sim::setTimings(timings);
    startApplication();
    app::MainWindow* window = application->body();
    camera::Camera& model = application->camera();
    QTest::mouseClick(window->findChild<QPushButton*>("connectButton"), Qt::LeftButton);
    ASSERT_TRUE(advanceUntil([&] { return model.state() == CameraState::connected; }));
    ASSERT_TRUE(cli::currentCameraDevice()->isConnectionPending());

    const double closedAt = clock.now();
    window->close();
    ASSERT_TRUE(advanceUntil([this] { return terminatedAt >= 0; }));
    std::vector<std::string> calls;
    for (const sim::JournalEntry& entry : sim::journal()) {
        if (entry.call == "Disconnect" || entry.call == "Release") {
            calls.push_back(entry.call + (entry.result == 0 ? " ok" : " failed"));
        }
    }
    EXPECT_THAT(calls, ElementsAre("Disconnect ok", "Release ok"));
    // The camera reported 2 s after the close.
    EXPECT_GT(terminatedAt - closedAt, 2.0);
    EXPECT_LT(terminatedAt - closedAt, 2.5);
    EXPECT_THAT(shutdownEvents(),
                ElementsAre("log onDisappear()", "log onDisappear()-bg", "Release",
                            "log onDisappear()-bg completed", "terminate"));
}

TEST_F(ShutdownTest, WithoutAConnectionTheSameStepsRun) {
    startApplication();
    application->body()->close();
    ASSERT_TRUE(advanceUntil([this] { return terminatedAt >= 0; }));
    const std::vector<std::string> events = shutdownEvents();
    EXPECT_EQ(events.front(), "log onDisappear()");
    EXPECT_EQ(events.back(), "terminate");
    EXPECT_EQ(std::count(events.begin(), events.end(), "Release"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "log onDisappear()-bg completed"), 1);
}

TEST_F(ShutdownTest, TheLastWindowClosingDoesNotEndTheApplication) {
    startApplication();
    EXPECT_FALSE(application->appDelegate->applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_EQ(log.count("log applicationShouldTerminateAfterLastWindowClosed"), 1);
    application->logWillTerminate();
    EXPECT_EQ(log.count("log willTerminateNotification"), 1);
    EXPECT_EQ(log.count("terminate"), 0);
}
