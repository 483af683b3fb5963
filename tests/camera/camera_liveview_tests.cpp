// Live frames reaching the image model, the live-view intervals the bridge
// reads from the model, and the model's lifetime against the bridge's blocks.
#include "camera_test_support.h"

#include "device/SDKProxy.h"

#include <QDateTime>
#include <QImage>

#include <mutex>

namespace sim = SCRSDK::sim;
using camera::CameraState;
using camera::CaptureType;
using camera_test::CameraTest;
using ::testing::Each;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

class CameraLiveViewTest : public CameraTest {
protected:
    imaging::ImageProvider& provider() { return *camera->imageProviderPrimary; }

    // Pauses the clock's blocks begin from now on: (virtual time, length).
    void recordPauses() {
        clock.setSleepObserver([this](double start, double length) {
            std::lock_guard lock(pausesMutex_);
            pauses_.emplace_back(start, length);
        });
    }
    std::vector<std::pair<double, double>> pauses() {
        std::lock_guard lock(pausesMutex_);
        return pauses_;
    }
    // Lengths of the pauses of these lengths that began within [from, to).
    std::vector<double> pausesOf(const std::vector<double>& lengths, double from, double to) {
        std::vector<double> found;
        for (const auto& [start, length] : pauses()) {
            if (start >= from && start < to &&
                std::find(lengths.begin(), lengths.end(), length) != lengths.end()) {
                found.push_back(length);
            }
        }
        return found;
    }

private:
    std::mutex pausesMutex_;
    std::vector<std::pair<double, double>> pauses_;
};

TEST_F(CameraLiveViewTest, FramesReachTheImageModelStoredBeforeTheirStamp) {
    startUpAndConnect();
    int stamps = 0;
    bool storedFirst = true;
    QObject::connect(
        &provider(), &imaging::ImageProvider::ciImageChangedChanged, &recordContext,
        [&](const QDateTime&) {
            ++stamps;
            storedFirst = storedFirst && !provider().ciImage().isNull();
        },
        Qt::DirectConnection);
    ASSERT_TRUE(advanceUntil([&] { return stamps >= 3; }, 5.0));
    EXPECT_TRUE(storedFirst);
    EXPECT_FALSE(provider().ciImage().isNull());
    // The window never gets an image here.
    EXPECT_EQ(camera->liveViewImage(), std::nullopt);
}

TEST_F(CameraLiveViewTest, FramesAreDroppedWhileDisconnectingOrWhenNone) {
    startUp();
    const std::shared_ptr<cli::SDKDelegate> delegate = camera->sdk->delegate();
    QImage first(8, 6, QImage::Format_RGB32);
    first.fill(Qt::red);
    QImage second(8, 6, QImage::Format_RGB32);
    second.fill(Qt::blue);
    std::vector<QDateTime> stamps;
    QObject::connect(
        &provider(), &imaging::ImageProvider::ciImageChangedChanged, &recordContext,
        [&](const QDateTime& stamp) { stamps.push_back(stamp); }, Qt::DirectConnection);

    delegate->onLiveViewImageChanged(first);
    delegate->onLiveViewImageChanged(second);
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_LT(stamps[0], stamps[1]);
    EXPECT_EQ(provider().ciImage(), second);
    EXPECT_EQ(provider().ciImageChanged(), stamps[1]);

    delegate->onLiveViewImageChanged(QImage());
    camera->isDisconnnecting = true;
    delegate->onLiveViewImageChanged(first);
    EXPECT_EQ(stamps.size(), 2u);
    EXPECT_EQ(provider().ciImage(), second);
    EXPECT_EQ(provider().ciImageChanged(), stamps[1]);
}

TEST_F(CameraLiveViewTest, NoFrameArrivesOnceADisconnectionWasRequested) {
    startUpAndConnect();
    ASSERT_TRUE(advanceUntil([&] { return !provider().ciImage().isNull(); }, 5.0));
    camera->disconnectCamera();
    const QDateTime stamp = provider().ciImageChanged();
    advance(2.0);
    EXPECT_EQ(provider().ciImageChanged(), stamp);
    EXPECT_FALSE(provider().ciImage().isNull()); // the last frame stays
}

TEST_F(CameraLiveViewTest, TheLoopIsToldToGoOnInEveryState) {
    makeCamera();
    const std::shared_ptr<cli::SDKDelegate> delegate = camera->sdk->delegate();
    std::vector<bool> answers = {delegate->isShowLiveView()};
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::available; }));
    answers.push_back(delegate->isShowLiveView());
    camera->connectCamera();
    answers.push_back(delegate->isShowLiveView());
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));
    answers.push_back(delegate->isShowLiveView());
    camera->disconnectCamera();
    answers.push_back(delegate->isShowLiveView());
    EXPECT_THAT(answers, Each(true));

    // Once the model has gone the loop is told to stop.
    camera.reset();
    EXPECT_FALSE(delegate->isShowLiveView());
}

TEST_F(CameraLiveViewTest, TheNextPassPausesForTheNewInterval) {
    startUpAndConnect();
    recordPauses();
    const double written = clock.now();
    camera->liveViewRefreshInterval = 2.0;
    EXPECT_EQ(defaults().objectForKey("LiveViewRefreshInterval"), QVariant(2.0));
    EXPECT_EQ(camera->sdk->liveViewRefresh(), 2.0);
    advance(6.0);
    // The pass already sleeping ends at most 0.5 s later; every later pass
    // sleeps 2 s.
    const std::vector<double> later = pausesOf({0.5, 2.0}, written + 0.5, clock.now());
    EXPECT_GE(later.size(), 2u);
    EXPECT_THAT(later, Each(2.0));
}

TEST_F(CameraLiveViewTest, BracketsUseTheCaptureIntervalProgramsTheIdleOne) {
    startUpAndConnect();
    camera->liveViewRefreshInterval = 0.3;
    camera->liveViewCaptureRefreshInterval = 0.7;
    advance(1.0);
    recordPauses();

    camera->captureType = CaptureType::focus;
    const double focusStart = clock.now();
    camera->startCapture(4, 1, true, 0.25);
    ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }));
    const double focusEnd = clock.now();
    EXPECT_THAT(pausesOf({0.3, 0.7}, focusStart + 0.35, focusEnd - 0.75), Each(0.7));
    EXPECT_THAT(pausesOf({0.7}, focusStart, focusEnd), Not(IsEmpty()));

    camera->captureType = CaptureType::program;
    camera->programs->addProgram();
    const std::shared_ptr<camera::Program> program = camera->programs->programs().back();
    program->addStep(10, 1, 1, 1.0);
    program->addStep(11, 1, 1, 1.0);
    camera->programs->selectedProgram = program;
    advance(1.0);
    const double programStart = clock.now();
    camera->startCapture(1, 1, true, 0.25);
    ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }));
    const std::vector<double> during = pausesOf({0.3, 0.7}, programStart, clock.now());
    EXPECT_THAT(during, Not(IsEmpty()));
    EXPECT_THAT(during, Each(0.3));
}

TEST_F(CameraLiveViewTest, ACameraWithLiveViewOffShowsFramesAfterConnecting) {
    // The camera reports no properties on its own, so the live-view loop's
    // request at its start finds nothing it may write.
    sim::setPropertyValue(0x706, 1);
    sim::setPropertyNotifications(false);
    startUpAndConnect();
    ASSERT_TRUE(advanceUntil([&] { return !provider().ciImage().isNull(); }, 5.0));
    EXPECT_EQ(sim::propertyValue(0x706), 2u);
}

// Connected, disconnected and connected again as fast as the model goes
// (each connect comes before the camera has reported the end of the one
// before): every connect reaches the camera, and each connection's loop
// ends with it, so one loop fetches at 0.5 s.
TEST_F(CameraLiveViewTest, ConnectCyclesReachTheCameraAndLeaveOneLiveViewLoop) {
    sim::setTimings(sim::Timings{});
    startUp();
    auto connectedNow = [this] { return camera->state() == CameraState::connected; };
    for (int i = 0; i < 10; ++i) {
        camera->connectCamera();
        ASSERT_TRUE(advanceUntil(connectedNow));
        camera->disconnectCamera();
        ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::available; }));
    }
    camera->connectCamera();
    ASSERT_TRUE(advanceUntil(connectedNow));
    EXPECT_TRUE(cli::currentCameraDevice()->isConnected());
    const std::string trace = deviceTrace.str();
    int reported = 0;
    for (auto at = trace.find("Connected to"); at != std::string::npos;
         at = trace.find("Connected to", at + 1)) {
        ++reported;
    }
    EXPECT_EQ(reported, 11);
    EXPECT_EQ(sdkCallCount("Connect"), 11);

    EXPECT_EQ(clock.activeBlocks(), 1);
    const int before = sdkCallCount("GetLiveViewImage");
    advance(5.0);
    const int fetches = sdkCallCount("GetLiveViewImage") - before;
    EXPECT_GE(fetches, 9);
    EXPECT_LE(fetches, 11);
}

TEST_F(CameraLiveViewTest, TheModelCanGoWhileTheBridgeIsBusy) {
    startUpAndConnect();
    camera->captureType = CaptureType::focus;
    camera->startCapture(5, 1, false, 0.5);
    advance(1.5);
    const std::shared_ptr<cli::SDKDelegate> delegate = camera->sdk->delegate();
    // The live-view loop ends, the capture runs out, reports go nowhere.
    destroyCamera();
    EXPECT_EQ(clock.activeBlocks(), 0);
    EXPECT_EQ(delegate->liveViewRefreshInterval(), 0.5);
    delegate->onCaptureCompleted();
    delegate->onLiveViewImageChanged(QImage(2, 2, QImage::Format_RGB32));
    pump();
}

} // namespace
