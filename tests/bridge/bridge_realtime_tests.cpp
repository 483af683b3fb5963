// Focus brackets on the real clock with short pauses, against the camera's
// realistic defaults: the pictures land in the save folder, each at its own
// focus position; a cancel from another thread ends a bracket in its pause.
#include "device/CameraDevice.h"
#include "device/SDKDelegate.h"
#include "device/SDKProxy.h"
#include "scrsdk/sim_control.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace sim = SCRSDK::sim;

namespace {

// Counts the reports of the sequences; the test thread waits on them.
class CompletionDelegate : public cli::SDKDelegate {
public:
    void setCamera(std::optional<QString>) override {}
    void setMessage(const QString&) override {}
    void onConnect(const QString&, bool) override {}
    void onDisconnect(const QString&, bool) override {}
    void onLiveViewImageChanged(const QImage&) override {}
    void onCaptureProgress(std::int32_t progress) override {
        std::lock_guard lock(mutex_);
        progress_.push_back(progress);
    }
    void onTimerProgress(std::int32_t) override {}
    void onCaptureCompleted() override { finish(completed_); }
    void onCaptureCancelled() override { finish(cancelled_); }
    bool isShowLiveView() override { return false; }
    double liveViewRefreshInterval() override { return 0.1; }
    void setLiveViewRefreshInterval(double) override {}
    double liveViewCaptureRefreshInterval() override { return 0.1; }
    void setLiveViewCaptureRefreshInterval(double) override {}

    bool waitForEnd(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [this] { return completed_ + cancelled_ > 0; });
    }
    int completed() {
        std::lock_guard lock(mutex_);
        return completed_;
    }
    int cancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }
    std::vector<std::int32_t> progress() {
        std::lock_guard lock(mutex_);
        return progress_;
    }

private:
    void finish(int& counter) {
        std::lock_guard lock(mutex_);
        ++counter;
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    int completed_ = 0;
    int cancelled_ = 0;
    std::vector<std::int32_t> progress_;
};

// Changes the process's working directory for one scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const QString& path) : previous_(QDir::currentPath()) {
        ok_ = QDir::setCurrent(path);
    }
    ~WorkingDirectory() { QDir::setCurrent(previous_); }
    bool ok() const { return ok_; }

private:
    QString previous_;
    bool ok_ = false;
};

// A bridge on the real clock and the camera's realistic defaults, saving
// into a temporary working directory; the shutter presses and releases are
// counted as the bridge makes them.
class BridgeRealTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        cli::resetBridgeStateForTesting();
        sim::reset();
        ASSERT_TRUE(folder.isValid());
        workingDirectory = std::make_unique<WorkingDirectory>(folder.path());
        ASSERT_TRUE(workingDirectory->ok());
        sim::setJournalObserver([this](const sim::JournalEntry& entry) {
            if (entry.call != "SendCommand" || entry.onLibraryThread) {
                return;
            }
            std::lock_guard lock(mutex);
            ++(entry.args == "command=0 param=1" ? presses : releases);
            shutter.notify_all();
        });
        proxy = cli::SDKProxy::create();
        proxy->setDelegate(delegate);
        ASSERT_TRUE(proxy->initialiseSDK().has_value());
        ASSERT_FALSE(proxy->enumerateCameras().has_value());
        device = cli::currentCameraDevice();
        ASSERT_NE(device, nullptr);
        device->setOutput(trace);
        ASSERT_TRUE(device->connect(0)); // saves into the working directory
        ASSERT_TRUE(sim::waitUntilSettled());
        ASSERT_TRUE(device->isConnected());
    }

    void TearDown() override {
        if (device) {
            device->disconnect();
            sim::waitUntilSettled();
        }
        sim::setJournalObserver(nullptr);
        proxy.reset();
        cli::resetBridgeStateForTesting();
        sim::reset();
        workingDirectory.reset();
    }

    // Waits until the sequence's block has ended: it no longer holds the
    // bridge and the capture flag is down.
    bool waitUntilTheSequenceHasEnded() {
        for (int i = 0; i < 10000; ++i) {
            if (proxy.use_count() == 1 && !proxy->isCapturing.load()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    QTemporaryDir folder;
    std::unique_ptr<WorkingDirectory> workingDirectory;
    std::shared_ptr<CompletionDelegate> delegate = std::make_shared<CompletionDelegate>();
    std::shared_ptr<cli::SDKProxy> proxy;
    cli::CameraDevice* device = nullptr;
    std::ostringstream trace;
    std::mutex mutex;
    std::condition_variable shutter;
    int presses = 0;
    int releases = 0;
};

TEST_F(BridgeRealTimeTest, FocusBracketLeavesThreePicturesAtThreeFocusPositions) {
    proxy->focusDelay = 0.05;
    proxy->focusBracket(3, 5, 0.05, false);
    ASSERT_TRUE(delegate->waitForEnd(std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntilTheSequenceHasEnded());
    EXPECT_EQ(delegate->completed(), 1);
    EXPECT_EQ(delegate->cancelled(), 0);
    EXPECT_EQ(delegate->progress(), (std::vector<std::int32_t>{0, 0, 1, 2}));

    // The last picture may still be on its way when the sequence reports.
    ASSERT_TRUE(sim::waitUntilSettled());
    const std::vector<sim::SavedPicture> pictures = sim::savedPictures();
    ASSERT_EQ(pictures.size(), 3u);
    std::set<std::int32_t> positions;
    const QString folderPath = QFileInfo(folder.path()).canonicalFilePath();
    for (const sim::SavedPicture& picture : pictures) {
        positions.insert(picture.focusPosition);
        const QFileInfo file(QString::fromStdString(picture.path));
        EXPECT_TRUE(file.exists()) << picture.path;
        EXPECT_EQ(file.canonicalPath(), folderPath) << picture.path;
        EXPECT_TRUE(file.fileName().endsWith(".JPG", Qt::CaseInsensitive)) << picture.path;
    }
    EXPECT_EQ(positions.size(), 3u);
    EXPECT_EQ(QDir(folder.path()).entryList({"*.JPG", "*.jpg"}, QDir::Files).size(), 3);
}

// The cancel comes from the test's thread while the sequence pauses after
// its second shot: that shot's pause ends, then the sequence reports the
// cancel once and shoots no more.
TEST_F(BridgeRealTimeTest, CancelFromAnotherThreadDuringAPause) {
    proxy->focusDelay = 0.05;
    proxy->focusBracket(10, 5, 0.4, false);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            shutter.wait_for(lock, std::chrono::seconds(30), [this] { return releases == 2; }));
    }
    proxy->cancel();
    ASSERT_TRUE(delegate->waitForEnd(std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntilTheSequenceHasEnded());
    EXPECT_EQ(delegate->cancelled(), 1);
    EXPECT_EQ(delegate->completed(), 0);
    EXPECT_EQ(delegate->progress(), (std::vector<std::int32_t>{0, 0, 1}));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(presses, 2);
        EXPECT_EQ(releases, 2);
    }
    EXPECT_FALSE(proxy->isCancelled) << "the sequence took the request";
    ASSERT_TRUE(sim::waitUntilSettled());
    EXPECT_EQ(sim::savedPictures().size(), 2u);
}

} // namespace
