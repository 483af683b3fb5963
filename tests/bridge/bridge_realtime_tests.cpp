// One focus bracket on the real clock with short pauses: the pictures land
// in the save folder, each at its own focus position.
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

namespace sim = SCRSDK::sim;

namespace {

class CompletionDelegate : public cli::SDKDelegate {
public:
    void setCamera(std::optional<QString>) override {}
    void setMessage(const QString&) override {}
    void onConnect(const QString&, bool) override {}
    void onDisconnect(const QString&, bool) override {}
    void onLiveViewImageChanged(const QImage&) override {}
    void onCaptureProgress(std::int32_t) override {}
    void onTimerProgress(std::int32_t) override {}
    void onCaptureCompleted() override { finish(); }
    void onCaptureCancelled() override { finish(); }
    bool isShowLiveView() override { return false; }
    double liveViewRefreshInterval() override { return 0.1; }
    void setLiveViewRefreshInterval(double) override {}
    double liveViewCaptureRefreshInterval() override { return 0.1; }
    void setLiveViewCaptureRefreshInterval(double) override {}

    bool waitForEnd(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [this] { return ended_ > 0; });
    }
    int ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    void finish() {
        std::lock_guard lock(mutex_);
        ++ended_;
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    int ended_ = 0;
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

TEST(BridgeRealTimeTest, FocusBracketLeavesThreePicturesAtThreeFocusPositions) {
    cli::resetBridgeStateForTesting();
    sim::reset();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        WorkingDirectory workingDirectory(folder.path());
        ASSERT_TRUE(workingDirectory.ok());

        auto proxy = cli::SDKProxy::create();
        auto delegate = std::make_shared<CompletionDelegate>();
        proxy->setDelegate(delegate);
        ASSERT_TRUE(proxy->initialiseSDK().has_value());
        ASSERT_FALSE(proxy->enumerateCameras().has_value());
        cli::CameraDevice* device = cli::currentCameraDevice();
        ASSERT_NE(device, nullptr);
        std::ostringstream trace;
        device->setOutput(trace);
        ASSERT_TRUE(device->connect(0)); // saves into the working directory
        sim::waitForNotifications();

        proxy->focusDelay = 0.05;
        proxy->focusBracket(3, 5, 0.05, false);
        ASSERT_TRUE(delegate->waitForEnd(std::chrono::seconds(30)));
        EXPECT_EQ(delegate->ended(), 1);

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

        device->disconnect();
        sim::waitForNotifications();
        cli::resetBridgeStateForTesting();
        sim::reset();
    }
}

} // namespace
