// Shared fixture of the bridge tests: a bridge on a virtual clock, a
// recording delegate, and one merged list of events made of the SDK calls
// (from the simulated library's journal), the pauses (from the clock) and
// the delegate's reports, in the order they happened.
#pragma once

#include "device/CameraDevice.h"
#include "device/SDKDelegate.h"
#include "device/SDKProxy.h"
#include "platform/Log.h"
#include "platform/VirtualClock.h"
#include "scrsdk/sim_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace bridge_test {

// Which SDK calls go into the event list.
enum class SdkEvents {
    None,     // no SDK calls
    Commands, // property writes, shutter and connection calls; no reads or releases
    All,      // every call made outside the library's notification thread
};

class EventLog {
public:
    void add(const std::string& event);
    std::vector<std::string> events() const;
    void clear();
    int count(const std::string& event) const;
    // Events that begin with `prefix`.
    int countStarting(const std::string& prefix) const;
    // Called after each event is recorded, outside the log's lock.
    void setHook(std::function<void(const std::string&)> hook);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::function<void(const std::string&)> hook_;
};

class RecordingDelegate : public cli::SDKDelegate {
public:
    explicit RecordingDelegate(EventLog& log) : log_(log) {}

    void setCamera(std::optional<QString> camera) override;
    void setMessage(const QString& message) override;
    void onConnect(const QString& message, bool result) override;
    void onDisconnect(const QString& message, bool result) override;
    void onLiveViewImageChanged(const QImage& image) override;
    void onCaptureProgress(std::int32_t progress) override;
    void onTimerProgress(std::int32_t secondsLeft) override;
    void onCaptureCompleted() override;
    void onCaptureCancelled() override;
    void onCaptureLost() override;
    bool isShowLiveView() override { return showLiveView.load(); }
    double liveViewRefreshInterval() override { return refreshInterval.load(); }
    void setLiveViewRefreshInterval(double interval) override { refreshInterval = interval; }
    double liveViewCaptureRefreshInterval() override { return captureRefreshInterval.load(); }
    void setLiveViewCaptureRefreshInterval(double interval) override {
        captureRefreshInterval = interval;
    }
    void onConnectionLost(const QString& message) override;
    // "not taken 3 of 10: busy 1, refused 0, not set 0, not stored 2 (reason)",
    // with ", not shot n", ", not sent n", ", lost before sent n", ", focus
    // refused n" and ", stopped n" before the reason when not 0. The first
    // number is every picture not got (ShotsNotTaken::count).
    void onShotsNotTaken(const cli::ShotsNotTaken& shots) override;

    std::atomic<bool> showLiveView{true};
    std::atomic<double> refreshInterval{0.1};
    std::atomic<double> captureRefreshInterval{0.3};
    std::atomic<int> frames{0};
    std::atomic<int> nullFrames{0};

private:
    EventLog& log_;
};

// Text of a number of seconds as the event list shows it ("1", "0.035").
std::string seconds(double value);

// Makes `proxy`, a bridge on the real clock with the delegate, starts the SDK
// and enumerates the cameras; `device` is the device object made, its trace
// going to `trace`. Call it through ASSERT_NO_FATAL_FAILURE. A test may give
// a clock of its own over the real one; it must outlive the bridge's blocks.
void startBridgeOnTheRealClock(std::shared_ptr<cli::SDKDelegate> delegate, std::ostream& trace,
                               std::shared_ptr<cli::SDKProxy>& proxy, cli::CameraDevice*& device,
                               platform::Clock& clock = platform::realClock());

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Initialises the SDK and enumerates the default camera.
    void startSdkAndEnumerate();
    // Also connects the device object directly (no live-view loop), waits
    // for the connection notice and fills the property cache.
    void connectDeviceQuietly();
    // Message-log lines so far.
    QStringList logLines() const;
    // Journal entries of one call made outside the notification thread.
    int sdkCallCount(const std::string& call) const;
    // Advances virtual time by `seconds` in small steps, letting the camera
    // deliver its notifications (and betweenSteps run) between them.
    void advance(double seconds);
    // Run before and after each step of advance.
    virtual void betweenSteps() {}
    // The folder the shots of the test go to.
    QString picturesFolder() const { return pictures_.path(); }

    platform::VirtualClock clock;
    EventLog log;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<cli::SDKProxy> proxy;
    std::atomic<SdkEvents> sdkEvents{SdkEvents::All};

private:
    QTemporaryDir pictures_; // where the shots of a test go
    mutable std::mutex linesMutex_;
    QStringList lines_;
    platform::logging::Sink previousSink_;
};

} // namespace bridge_test
