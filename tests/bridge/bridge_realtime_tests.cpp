// Focus brackets on the real clock with short pauses, against the camera's
// realistic defaults: the pictures land in the save folder, each at its own
// focus position; a cancel from another thread ends a bracket in its pause.
// Connections on the real clock: one live-view loop per connection, ended at
// once by a disconnection, and a slow camera disconnected before it reported
// the connection.
#include "bridge_test_support.h"
#include "device/CameraDevice.h"
#include "device/SDKDelegate.h"
#include "device/SDKProxy.h"
#include "scrsdk/sim_control.h"
#include "support/real_time.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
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
    void onCaptureLost() override { finish(lost_); }
    bool isShowLiveView() override { return false; }
    double liveViewRefreshInterval() override { return 0.1; }
    void setLiveViewRefreshInterval(double) override {}
    double liveViewCaptureRefreshInterval() override { return 0.1; }
    void setLiveViewCaptureRefreshInterval(double) override {}

    // Waits until `ends` sequences have ended.
    bool waitForEnd(std::chrono::seconds limit, int ends = 1) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit,
                            [this, ends] { return completed_ + cancelled_ + lost_ >= ends; });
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
    int lost_ = 0;
    std::vector<std::int32_t> progress_;
};

// The real clock, except that one sleep can be held at its start: once
// asked, the next sleep of the asking thread tells the test it has begun and
// waits for the test to let it go, so that the test acts while that pause is
// under way however long the test takes to get there.
class HoldingClock : public platform::Clock {
public:
    double now() override { return real_.now(); }
    void sleep(double seconds) override {
        holdIfAsked();
        real_.sleep(seconds);
    }
    bool interruptibleSleep(double seconds, platform::SleepInterruption& interruption) override {
        holdIfAsked();
        return real_.interruptibleSleep(seconds, interruption);
    }
    void async(std::function<void()> block) override { real_.async(std::move(block)); }
    void postMainAfter(double seconds, std::function<void()> block) override {
        real_.postMainAfter(seconds, std::move(block));
    }

    // The next sleep of the calling thread is held.
    void holdNextSleepOfThisThread() {
        std::lock_guard lock(mutex_);
        holder_ = std::this_thread::get_id();
    }
    // Waits until the held sleep has begun; false when `limit` passed first.
    bool waitUntilHeld(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return holding_; });
    }
    // The held sleep goes on (and any sleep asked for and not yet begun is
    // no longer held).
    void letGo() {
        std::lock_guard lock(mutex_);
        holder_ = {};
        holding_ = false;
        changed_.notify_all();
    }

private:
    void holdIfAsked() {
        std::unique_lock lock(mutex_);
        if (holder_ != std::this_thread::get_id()) {
            return;
        }
        holder_ = {};
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holding_; });
    }

    platform::Clock& real_ = platform::realClock();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id holder_;
    bool holding_ = false;
};

// The bridges' blocks may outlive a test: the clock lives as long as the process.
HoldingClock& holdingClock() {
    static HoldingClock* clock = new HoldingClock;
    return *clock;
}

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
            if (releases == holdPauseAfterRelease && entry.args != "command=0 param=1") {
                // On the sequence's thread: its next sleep is its pause.
                holdingClock().holdNextSleepOfThisThread();
            }
        });
        ASSERT_NO_FATAL_FAILURE(
            bridge_test::startBridgeOnTheRealClock(delegate, trace, proxy, device, holdingClock()));
        ASSERT_TRUE(device->connect(0)); // saves into the working directory
        ASSERT_TRUE(sim::waitUntilSettled(kRealTimeWaitSeconds));
        ASSERT_TRUE(device->isConnected());
    }

    void TearDown() override {
        if (device) {
            device->disconnect();
            sim::waitUntilSettled(kRealTimeWaitSeconds);
        }
        sim::setJournalObserver(nullptr);
        holdingClock().letGo();
        proxy.reset();
        cli::resetBridgeStateForTesting();
        sim::reset();
        workingDirectory.reset();
    }

    // Waits until the sequence's block has ended: it no longer holds the
    // bridge and the capture flag is down.
    bool waitUntilTheSequenceHasEnded() {
        for (int i = 0; i < 10000; ++i) {
            if (proxy.use_count() == 1 && !proxy->isCapturing()) {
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
    int presses = 0;
    int releases = 0;
    // The pause after this release is held at its start (0: none).
    int holdPauseAfterRelease = 0;
};

TEST_F(BridgeRealTimeTest, FocusBracketLeavesThreePicturesAtThreeFocusPositions) {
    // A sequence running late catches up on its pauses, down to half their
    // length: half of this pause still outlasts the camera's focus step, so
    // each shot sees its own position however late the sequence runs.
    proxy->setFocusDelay(3 * sim::timings().writeLatency);
    proxy->focusBracket(3, 5, 0.05, false);
    ASSERT_TRUE(delegate->waitForEnd(kRealTimeWait));
    ASSERT_TRUE(waitUntilTheSequenceHasEnded());
    EXPECT_EQ(delegate->completed(), 1);
    EXPECT_EQ(delegate->cancelled(), 0);
    EXPECT_EQ(delegate->progress(), (std::vector<std::int32_t>{0, 0, 1, 2}));

    // The last picture may still be on its way when the sequence reports.
    ASSERT_TRUE(sim::waitUntilSettled(kRealTimeWaitSeconds));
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
// its second shot (that pause is held at its start until the cancel has been
// made): that shot's pause ends, then the sequence reports the cancel once
// and shoots no more.
TEST_F(BridgeRealTimeTest, CancelFromAnotherThreadDuringAPause) {
    proxy->setFocusDelay(0.05);
    holdPauseAfterRelease = 2;
    proxy->focusBracket(10, 5, 0.4, false);
    ASSERT_TRUE(holdingClock().waitUntilHeld(kRealTimeWait));
    proxy->cancel();
    holdingClock().letGo();
    ASSERT_TRUE(delegate->waitForEnd(kRealTimeWait));
    ASSERT_TRUE(waitUntilTheSequenceHasEnded());
    EXPECT_EQ(delegate->cancelled(), 1);
    EXPECT_EQ(delegate->completed(), 0);
    EXPECT_EQ(delegate->progress(), (std::vector<std::int32_t>{0, 0, 1}));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(presses, 2);
        EXPECT_EQ(releases, 2);
    }
    EXPECT_FALSE(proxy->isCancelled()) << "the sequence took the request";
    ASSERT_TRUE(sim::waitUntilSettled(kRealTimeWaitSeconds));
    EXPECT_EQ(sim::savedPictures().size(), 2u);
}

// Bursts that last two seconds (five 0.4 s exposures): each press is held
// until the camera has shot its burst, so every picture of both brackets
// arrives, in the bracket drive mode.
TEST_F(BridgeRealTimeTest, BurstsLongerThanASecondKeepEveryPicture) {
    device->loadProperties();
    const std::vector<std::uint32_t> speeds = device->cacheSnapshot().shutterSpeed.possible;
    const auto speed = std::find(speeds.begin(), speeds.end(), 4u << 16 | 10u);
    ASSERT_NE(speed, speeds.end());
    ASSERT_EQ(device->setShutterSpeedIndex(std::int32_t(speed - speeds.begin())).result, 0);
    ASSERT_TRUE(sim::waitUntilSettled(kRealTimeWaitSeconds));
    device->loadProperties();
    constexpr std::int32_t kBracketOf5 = 9; // of the default drive-mode list
    ASSERT_EQ(device->cacheSnapshot().stillCaptureMode.possible.at(kBracketOf5), 0x40302u);
    proxy->setFocusDelay(0.05);

    ASSERT_TRUE(proxy->exposureBracket(kBracketOf5, 0.0, false));
    ASSERT_TRUE(delegate->waitForEnd(kRealTimeWait));
    ASSERT_TRUE(waitUntilTheSequenceHasEnded());
    ASSERT_TRUE(proxy->combinedBracket(2, 5, kBracketOf5, 0.0, false));
    ASSERT_TRUE(delegate->waitForEnd(kRealTimeWait, 2));
    ASSERT_TRUE(waitUntilTheSequenceHasEnded());
    EXPECT_EQ(delegate->completed(), 2);

    ASSERT_TRUE(sim::waitUntilSettled(kRealTimeWaitSeconds));
    const std::vector<sim::SavedPicture> pictures = sim::savedPictures();
    EXPECT_EQ(pictures.size(), 15u);
    for (const sim::SavedPicture& picture : pictures) {
        EXPECT_EQ(picture.driveMode, 0x40302u);
    }
}

// A bridge on the real clock and the camera's realistic defaults, not
// connected yet; the delegate records its reports.
class BridgeConnectionRealTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        cli::resetBridgeStateForTesting();
        sim::reset();
        ASSERT_NO_FATAL_FAILURE(
            bridge_test::startBridgeOnTheRealClock(delegate, trace, proxy, device));
    }

    void TearDown() override {
        proxy->disconnect();
        sim::waitUntilSettled(kRealTimeWaitSeconds);
        waitUntil([this] { return runningBlocks() == 0; }, kRealTimeWaitSeconds);
        proxy.reset();
        cli::resetBridgeStateForTesting();
        sim::reset();
    }

    // Each block of the bridge holds it while it runs.
    long runningBlocks() const { return proxy.use_count() - 1; }

    static bool waitUntil(const std::function<bool()>& condition, double seconds) {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds));
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    bridge_test::EventLog events;
    std::shared_ptr<bridge_test::RecordingDelegate> delegate =
        std::make_shared<bridge_test::RecordingDelegate>(events);
    std::shared_ptr<cli::SDKProxy> proxy;
    cli::CameraDevice* device = nullptr;
    std::ostringstream trace;
};

TEST_F(BridgeConnectionRealTimeTest, QuickReconnectsLeaveOneLoopThatADisconnectEndsAtOnce) {
    const auto fetches = [] {
        const std::vector<sim::JournalEntry> journal = sim::journal();
        return std::count_if(journal.begin(), journal.end(), [](const sim::JournalEntry& entry) {
            return entry.call == "GetLiveViewProperties";
        });
    };
    // Each loop spends nearly all its time in its pause; the waits below
    // allow for a loaded machine (where a woken loop has taken seconds to
    // end) and are far shorter.
    delegate->refreshInterval = 300.0;
    proxy->connect();
    ASSERT_TRUE(sim::waitUntilSettled(kRealTimeWaitSeconds));
    for (int i = 0; i < 5; ++i) {
        proxy->disconnect();
        ASSERT_TRUE(sim::waitUntilSettled(kRealTimeWaitSeconds));
        proxy->connect();
        ASSERT_TRUE(sim::waitUntilSettled(kRealTimeWaitSeconds));
    }
    const auto before = fetches();
    ASSERT_TRUE(device->isConnected());
    EXPECT_TRUE(waitUntil([this] { return runningBlocks() == 1; }, 60.0)) << runningBlocks();
    // Then the loop is in its pause after its first pass.
    ASSERT_TRUE(waitUntil([&] { return fetches() > before; }, kRealTimeWaitSeconds));
    proxy->disconnect();
    EXPECT_TRUE(waitUntil([this] { return runningBlocks() == 0; }, 60.0)) << runningBlocks();
}

TEST_F(BridgeConnectionRealTimeTest, ASlowCameraDisconnectedBeforeItReportedConnectsAgain) {
    // The disconnect comes a moment after the connect, long before the
    // camera reports, also on a loaded machine.
    sim::setConnectLatency(3.0);
    proxy->connect();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(device->isConnectionPending());
    proxy->disconnect();
    EXPECT_EQ(events.count("disconnect Disconnected from KV-100 (USB) true"), 0);
    ASSERT_TRUE(waitUntil(
        [this] { return events.count("disconnect Disconnected from KV-100 (USB) true") == 1; },
        kRealTimeWaitSeconds));
    // Reported once the camera had reported the connection and was asked
    // to end it.
    EXPECT_TRUE(!device->isConnected() || device->isDisconnecting());

    proxy->connect();
    EXPECT_EQ(events.count("connect Connected to KV-100 (USB) true"), 2);
    EXPECT_TRUE(waitUntil([this] { return device->isConnected(); }, kRealTimeWaitSeconds));
    std::vector<std::string> calls;
    for (const sim::JournalEntry& entry : sim::journal()) {
        if (entry.call == "Connect" || entry.call == "Disconnect") {
            calls.push_back(entry.call + (entry.result == 0 ? " ok" : " failed"));
        }
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"Connect ok", "Disconnect ok", "Connect ok"}));
    EXPECT_TRUE(proxy->isConnected());
}

} // namespace
