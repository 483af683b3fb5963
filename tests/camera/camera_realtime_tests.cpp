// The model on the real clock over the simulated camera with its own
// defaults: start-up, connection, live frames in the image model (also from
// a camera whose live view was off), and a real focus bracket that leaves
// its pictures in the save folder.
#include "bridge/shutdown_test_support.h"
#include "camera/Camera.h"
#include "device/CameraDevice.h"
#include "device/SDKProxy.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "scrsdk/sim_control.h"
#include "support/real_time.h"
#include "support/standard_defaults_written.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>

namespace sim = SCRSDK::sim;
using camera::CameraState;

namespace {

// Runs the main thread's events until the condition holds or the time is up.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class CameraRealTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        cli::resetBridgeStateForTesting();
        sim::reset();
        ASSERT_TRUE(defaultsDir_.isValid());
        ASSERT_TRUE(pictures_.isValid());
        platform::UserDefaults::setStandardPath(defaultsDir_.filePath("defaults.json"));
        previousDirectory_ = QDir::currentPath();
        // The camera is told to save into the working directory.
        ASSERT_TRUE(QDir::setCurrent(pictures_.path()));
        previousSink_ = platform::logging::setSink([](const platform::logging::Record&) {});
    }

    void TearDown() override {
        if (camera_) {
            std::weak_ptr<cli::SDKProxy> bridge = camera_->sdk;
            camera_.reset();
            // The live-view loop ends at its next pass.
            EXPECT_TRUE(waitFor([&] { return bridge.expired(); }, kRealTimeWait));
        }
        sim::waitForNotifications();
        cli::resetBridgeStateForTesting();
        sim::reset();
        QDir::setCurrent(previousDirectory_);
        platform::logging::setSink(previousSink_);
    }

    camera::Camera& startAndConnect() {
        camera_ = std::make_unique<camera::Camera>();
        EXPECT_TRUE(
            waitFor([this] { return camera_->state() == CameraState::available; }, kRealTimeWait));
        if (cli::CameraDevice* device = cli::currentCameraDevice()) {
            device->setOutput(trace_);
        }
        camera_->connectCamera();
        EXPECT_TRUE(
            waitFor([this] { return camera_->state() == CameraState::connected; }, kRealTimeWait));
        return *camera_;
    }

    // Counts new frames by their stamps, read under the image model's lock
    // (a direct connection to the frame signal would run on the live-view
    // thread).
    bool waitForFrames(camera::Camera& camera, int count) {
        int frames = 0;
        QDateTime last = camera.imageProviderPrimary->ciImageChanged();
        return waitFor(
            [&] {
                const QDateTime stamp = camera.imageProviderPrimary->ciImageChanged();
                if (stamp != last) {
                    last = stamp;
                    ++frames;
                }
                return frames >= count;
            },
            kRealTimeWait);
    }

    QTemporaryDir pictures_;

private:
    QTemporaryDir defaultsDir_;
    StandardDefaultsWritten defaultsWritten_;
    QString previousDirectory_;
    platform::logging::Sink previousSink_;
    std::unique_ptr<camera::Camera> camera_;
    std::ostringstream trace_;
};

TEST_F(CameraRealTimeTest, FramesArriveAndAFocusBracketLeavesItsPictures) {
    camera::Camera& camera = startAndConnect();
    EXPECT_TRUE(camera.isConnected());
    EXPECT_FALSE(camera.ssValues().isEmpty());
    ASSERT_TRUE(waitForFrames(camera, 2));
    EXPECT_FALSE(camera.imageProviderPrimary->ciImage().isNull());

    camera.captureType = camera::CaptureType::focus;
    camera.focusBracketingDirection = 1;
    camera.startCapture(3, 40, false, 0.1);
    ASSERT_TRUE(waitFor([&] { return !camera.isBusyCapturing(); }, kRealTimeWait));
    EXPECT_EQ(camera.captureProgress(), "Capture completed.");

    ASSERT_TRUE(waitFor([] { return sim::savedPictures().size() == 3; }, kRealTimeWait));
    std::set<std::int32_t> positions;
    const QString folder = QFileInfo(pictures_.path()).canonicalFilePath();
    for (const sim::SavedPicture& picture : sim::savedPictures()) {
        positions.insert(picture.focusPosition);
        const QFileInfo file(QString::fromStdString(picture.path));
        EXPECT_TRUE(file.exists()) << picture.path;
        EXPECT_EQ(file.canonicalPath(), folder) << picture.path;
    }
    EXPECT_EQ(positions.size(), 3u);

    camera.disconnectCamera();
    EXPECT_TRUE(waitFor([&] { return camera.state() == CameraState::available; }, kRealTimeWait));
    EXPECT_FALSE(camera.isConnected());
}

// An exposure bracket of three 0.8 s exposures chosen in the window's
// pickers: the press is held until the camera has shot them all.
TEST_F(CameraRealTimeTest, AnExposureBracketLongerThanASecondKeepsEveryPicture) {
    camera::Camera& camera = startAndConnect();
    const qsizetype shutter = camera.ssValues().indexOf(QStringLiteral("0.8\""));
    ASSERT_GE(shutter, 0);
    camera.shutterSpeed = shutter;
    for (const camera::BracketMode& mode : camera.bracketCaptureModeValues()) {
        if (mode.key.endsWith(QLatin1String("03Ev_3pics"))) {
            camera.bracketCaptureModeValue = mode.index;
        }
    }
    camera.captureType = camera::CaptureType::exposure;
    ASSERT_TRUE(
        waitFor([] { return sim::propertyValue(0x103) == (8u << 16 | 10u); }, kRealTimeWait));
    camera.startCapture(1, 0, false, 0.0);
    ASSERT_TRUE(waitFor([&] { return !camera.isBusyCapturing(); }, kRealTimeWait));
    EXPECT_EQ(camera.captureProgress(), "Capture completed.");
    EXPECT_EQ(sim::savedPictures().size(), 3u);
}

TEST_F(CameraRealTimeTest, ACameraWithLiveViewSwitchedOffStillShowsFrames) {
    sim::setPropertyValue(0x706, 1);
    camera::Camera& camera = startAndConnect();
    ASSERT_TRUE(waitForFrames(camera, 2));
    EXPECT_EQ(sim::propertyValue(0x706), 2u);
}

// The live view decodes into reused pixel buffers: a frame held on another
// thread (as the renderer holds the one it draws) keeps its pixels while the
// frames after it are decoded.
TEST_F(CameraRealTimeTest, AFrameHeldWhileLaterFramesArriveKeepsItsPixels) {
    camera::Camera& camera = startAndConnect();
    ASSERT_TRUE(waitForFrames(camera, 2));
    const QImage held = camera.imageProviderPrimary->ciImage();
    ASSERT_FALSE(held.isNull());
    const QImage pixels = held.copy();
    sim::setFocusPosition(sim::sharpFocusPosition()); // the later frames are sharp
    ASSERT_TRUE(waitForFrames(camera, 4));
    EXPECT_TRUE(held == pixels);
    EXPECT_FALSE(camera.imageProviderPrimary->ciImage() == pixels) << "the later frames differ";
}

// Closing the window while a bracket waits in a long pause with the live
// view at a tenth of a second: the shell ends the background work from the
// global queue while the main thread runs its events, then disconnects and
// releases the SDK on the main thread.
TEST_F(CameraRealTimeTest, ClosingDuringACaptureEndsTheWorkFromTheGlobalQueue) {
    camera::Camera& camera = startAndConnect();
    camera.liveViewRefreshInterval = 0.1;
    camera.liveViewCaptureRefreshInterval = 0.1;
    imaging::ImageProvider& frames = *camera.imageProviderPrimary;
    ASSERT_TRUE(waitFor([&] { return frames.ciImageChanged().isValid(); }, kRealTimeWait));
    camera.captureType = camera::CaptureType::focus;
    camera.startCapture(5, 40, false, 30.0); // 30 s after each shot
    ASSERT_TRUE(waitFor([] { return sim::savedPictures().size() == 1; }, kRealTimeWait));

    // The work ends at once, not after the pause: on a loaded machine
    // "at once" has taken seconds, still far less than the pause.
    std::atomic<int> ended{-1};
    std::atomic<double> seconds{0};
    platform::dispatch::async([&] {
        const auto start = std::chrono::steady_clock::now();
        const bool all = camera.endBackgroundWork(20.0);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ended = all ? 1 : 0;
    });
    ASSERT_TRUE(waitFor([&] { return ended.load() >= 0; }, kRealTimeWait));
    EXPECT_EQ(ended.load(), 1);
    EXPECT_LT(seconds.load(), 10.0);
    const QDateTime lastFrame = frames.ciImageChanged();

    camera.disconnectCamera();
    const std::size_t releasedAt = sim::journal().size();
    EXPECT_TRUE(camera.sdk->releaseSDK());
    waitFor([] { return false; }, std::chrono::seconds(1)); // time for anything left to show
    EXPECT_EQ(shutdown_test::callsFrom(releasedAt), std::vector<std::string>{"Release "});
    shutdown_test::expectShutterReleased();
    EXPECT_EQ(sim::savedPictures().size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(sim::savedPictures()[0].path)));
    EXPECT_TRUE(camera.isBusyCapturing()); // shown as it was when the window closed
    EXPECT_EQ(frames.ciImageChanged(), lastFrame);
}

} // namespace
