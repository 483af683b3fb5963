// The bridge between the program and the camera: SDK start-up and release,
// camera enumeration, connection, the live-view loop and the capture
// sequences. Long work runs as blocks on the clock's global queue; results
// go to the delegate.
#pragma once

#include "device/SDKDelegate.h"
#include "platform/Clock.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace SCRSDK {
class CameraObjectInfoList;
}

namespace cli {

class CameraDevice;

// The process's device object: the one made by the latest enumeration that
// listed a camera, or null before that. Earlier device objects stay alive
// until the process ends, so a pointer from here never dangles.
CameraDevice* currentCameraDevice();
// The camera list the latest enumeration answered (null before any, or when
// it answered none). Lists are never released while the process runs.
SCRSDK::CameraObjectInfoList* cameraObjectInfoList();
// For tests only: destroys every device object and releases every camera
// list kept so far. Call it only when no bridge block is running.
void resetBridgeStateForTesting();

// Made only through create(): the blocks it starts keep it alive through its
// shared pointer, so none of them can outlive it.
class SDKProxy : public std::enable_shared_from_this<SDKProxy> {
public:
    static std::shared_ptr<SDKProxy> create(platform::Clock& clock = platform::realClock());
    SDKProxy(const SDKProxy&) = delete;
    SDKProxy& operator=(const SDKProxy&) = delete;

    // --- state ---------------------------------------------------------------
    std::atomic<bool> isInitialised{false};
    std::atomic<bool> canList{false};
    // True after an enumeration that found a list and after a successful
    // disconnect; false after a successful connect.
    std::atomic<bool> canConnect{false};
    // True between a successful connect and a successful disconnect; the
    // live-view loop runs while it is true.
    std::atomic<bool> isConnected{false};
    // Cooperative cancel request of the capture sequences.
    std::atomic<bool> isCancelled{false};
    // True while a focus, exposure or combined capture runs.
    std::atomic<bool> isCapturing{false};
    // Seconds; pause after each program step.
    std::atomic<double> captureDelay{0.0};
    // Seconds; pause after each focus step and each exposure write of a program step.
    std::atomic<double> focusDelay{0.0};

    std::optional<QString> cameraName() const;
    void setCameraName(std::optional<QString> name);
    std::shared_ptr<SDKDelegate> delegate() const;
    void setDelegate(std::shared_ptr<SDKDelegate> delegate);

    platform::Clock& clock() const { return clock_; }

    // --- live-view intervals ---------------------------------------------------
    double defaultLiveViewRefresh();
    double captureLiveViewRefresh();
    double liveViewRefresh();

    // --- start-up, connection, live view ---------------------------------------
    // The SDK version text, or none when the SDK did not start.
    std::optional<QString> initialiseSDK();
    bool releaseSDK();
    // An error text, or none when a camera list came back.
    std::optional<QString> enumerateCameras();
    void connect();
    void disconnect();
    // Starts one live-view loop.
    void getLiveView();

    // --- capture sequences -------------------------------------------------------
    // Each start answers whether it started a sequence, which then ends with
    // exactly one onCaptureCompleted or onCaptureCancelled. A sequence
    // during which the camera dropped the connection ends cancelled.
    void cancel();
    // False without a device object.
    bool focusBracket(std::int32_t count, std::int32_t focusOffset, double delayAfter,
                      bool simulate);
    bool exposureBracket(std::int32_t modeIndex, double delayAfter, bool simulate);
    bool combinedBracket(std::int32_t count, std::int32_t focusOffset, std::int32_t modeIndex,
                         double delayAfter, bool simulate);
    // Items that are null or not CustomStep objects are passed over. Always
    // starts (without a device object the steps only take their time).
    bool customBracket(const std::vector<std::shared_ptr<QObject>>& steps, bool simulate);
    void rackFocus(std::int32_t step);
    void setMagnification(std::int32_t ratioIndex, std::int32_t dx, std::int32_t dy);

    // --- value lists and settings ------------------------------------------------
    std::optional<QVariantMap> exposureValuesPossible();
    std::optional<QVariantMap> stillCaptureModeValuesPossible();
    void setAperture(std::int32_t index);
    void setIso(std::int32_t index);
    void setShutterSpeed(std::int32_t index);
    void setLiveViewImageQualityLow();
    void setLiveViewImageQualityHigh();
    // Switches the camera's live view on when the device's property cache
    // shows it connected with live view off (the live-view loop's own
    // request finds nothing to write when it runs before the camera has
    // reported its properties). Call it after a refresh of the cache.
    void enableLiveViewIfOff();
    // The folder the device's last connection could not save pictures to
    // (CameraDevice::unusableSaveFolder); none without a device object.
    std::optional<QString> unusableSaveFolder() const;

private:
    explicit SDKProxy(platform::Clock& clock);
    // The camera dropped the connection by itself: the live-view loop ends,
    // running sequences stop as if cancelled, and the delegate hears of it.
    void connectionLost(CameraDevice* device);
    // The cancel test of the capture loops: clears a cancel request and
    // answers true for it, or when the connection was lost since `losses`
    // was read at the start of the sequence.
    bool stopRequested(std::uint64_t losses);
    // Runs the body on the global queue, keeping this object alive while it runs.
    void startBlock(std::function<void(SDKProxy&)> body);
    void liveViewLoop();
    void runFocusBracket(std::int32_t count, std::int32_t focusOffset, double delayAfter,
                         bool simulate, std::uint64_t losses);
    // The shots of a focus or combined bracket: progress, focus step, shot,
    // pause, cancel test. True when a cancel request ended the run.
    bool runShots(std::int32_t count, std::int32_t focusOffset, double delayAfter, bool simulate,
                  std::uint64_t losses, const std::function<void(CameraDevice&)>& shoot);
    void runExposureBracket(std::int32_t modeIndex, double delayAfter, bool simulate,
                            std::uint64_t losses);
    void runCombinedBracket(std::int32_t count, std::int32_t focusOffset, std::int32_t modeIndex,
                            double delayAfter, bool simulate, std::uint64_t losses);
    void runCustomBracket(const std::vector<std::shared_ptr<QObject>>& steps, bool simulate,
                          std::uint64_t losses);
    QString cameraNameText() const;

    platform::Clock& clock_;
    mutable std::mutex mutex_; // guards cameraName_ and delegate_
    std::optional<QString> cameraName_;
    std::shared_ptr<SDKDelegate> delegate_;
    // Connections the camera dropped by itself so far.
    std::atomic<std::uint64_t> connectionLosses_{0};
};

} // namespace cli
