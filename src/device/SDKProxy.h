// The bridge between the program and the camera: SDK start-up and release,
// camera enumeration, connection, the live-view loop and the capture
// sequences. Long work runs as blocks on the clock's global queue; results
// go to the delegate.
//
// Closing. endBackgroundWork ends every block of the bridge before the SDK
// is released: the blocks' pauses (and those of the device commands they
// run) wake at once, each block finishes the step it is in the safe way and
// then stops, and no block starts any more. See endBackgroundWork.
#pragma once

#include "device/SDKDelegate.h"
#include "platform/Clock.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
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
struct PictureReport;

// Positions in the camera's value lists; none leaves the value alone.
struct ExposurePositions {
    std::optional<std::int32_t> shutterSpeed;
    std::optional<std::int32_t> aperture;
    std::optional<std::int32_t> iso;
};

// The process's device object: the one made by the latest enumeration that
// listed a camera, or null before that. A later enumeration that lists a
// camera releases the earlier device objects whose camera is not connected
// (nor waiting to be connected or disconnected), once no block of the
// bridge and no call of the bridge on another thread may still be working
// with them; one that stays connected is kept. A pointer from here stays
// good until the next enumeration, or as long as its camera is connected.
CameraDevice* currentCameraDevice();
// The camera list the latest enumeration answered (null before any, or when
// it answered none). The next enumeration releases it.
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
    // The connection is the device object's (CameraConnection): these
    // follow from the current device's, and keep nothing of their own.
    //
    // A connect the device's SDK accepted, with no disconnect asked for
    // since (or one the SDK refused) and no end reported by the camera;
    // the live-view loop runs while it is true. False without a device.
    bool isConnected() const;
    // A device object exists and a connect may be asked for: nothing is
    // connected or pending, or the connection is disconnecting.
    bool canConnect() const;
    // Cooperative cancel request of the capture sequences: made by cancel()
    // for the capture that runs, dropped when a capture starts and ends.
    bool isCancelled() const { return isCancelled_.load(); }
    // True while a focus, exposure or combined capture runs.
    bool isCapturing() const { return isCapturing_.load(); }
    // Seconds; pause after each program step (0.5 after initialiseSDK).
    double captureDelay() const { return captureDelay_.load(); }
    void setCaptureDelay(double seconds) { captureDelay_ = seconds; }
    // Seconds; pause after each focus step and each exposure write of a
    // program step (1.0 after initialiseSDK).
    double focusDelay() const { return focusDelay_.load(); }
    void setFocusDelay(double seconds) { focusDelay_ = seconds; }

    std::optional<QString> cameraName() const;
    void setCameraName(std::optional<QString> name);
    std::shared_ptr<SDKDelegate> delegate() const;
    void setDelegate(std::shared_ptr<SDKDelegate> delegate);

    platform::Clock& clock() const { return clock_; }
    // The clock the bridge and its device object pause on: the clock given
    // to create(), with pauses that endBackgroundWork wakes.
    platform::InterruptibleClock& pauseClock() const { return *pauses_; }

    // --- live-view intervals ---------------------------------------------------
    double defaultLiveViewRefresh();
    double captureLiveViewRefresh();
    double liveViewRefresh();

    // --- start-up, connection, live view ---------------------------------------
    // The SDK version text, or none when the SDK did not start.
    std::optional<QString> initialiseSDK();
    bool releaseSDK();
    // An error text, or none when a camera list came back. A list with a
    // camera makes a new device object and releases earlier ones, with
    // their SDK handles (see currentCameraDevice).
    std::optional<QString> enumerateCameras();
    void connect();
    // A connection the camera has not reported yet is disconnected by the
    // device once the camera reports it; the report then waits (on the
    // clock, at most disconnectionWait) until that disconnect has been
    // made, so that the next connect finds the camera free.
    void disconnect();
    // Waits on the clock, at most `maxSeconds`, until a disconnect asked for
    // while the connection was pending has been made (see disconnect). True
    // when none waits (any more). For the shutdown, before the SDK is
    // released; not on the main thread while a virtual clock drives the
    // camera.
    bool waitForDisconnection(double maxSeconds);
    // Seconds a disconnect of a pending connection waits at most for the
    // camera to report the connection.
    static constexpr double disconnectionWait = 10.0;
    // Starts the live-view loop of a new connection: the loop of an earlier
    // connection ends (at once, if it is pausing). A disconnection wakes the
    // loop's pause, so it ends at once.
    void getLiveView();

    // --- capture sequences -------------------------------------------------------
    // Each start answers whether it started a sequence, which then ends with
    // exactly one onCaptureCompleted, onCaptureCancelled or onCaptureLost
    // (none when endBackgroundWork ends it). A sequence during which the
    // camera dropped the connection ends at once with onCaptureLost: its
    // pauses, waits and a held shutter end then, and nothing is released
    // on the camera that is gone. isCapturing is cleared, and a cancel
    // request dropped, before the end report.
    //
    // The sequences' pauses end against deadlines counted from the
    // sequence's start (platform::PauseSchedule). A press the camera answers
    // as busy is made again until it takes it (CameraDevice::captureImage);
    // a cancel request ends that wait. A focus step waits until the camera
    // reports the exposure before it over (CameraDevice::waitForExposureEnd)
    // and, after the focus delay, until it reports the focus where the step
    // takes it (CameraDevice::waitForFocus); a step the camera refuses or
    // does not make leaves its shot out. An in-camera bracket presses only
    // once the camera reports its drive mode in force (a mode not set is
    // counted, and nothing is pressed), and holds each press until the
    // camera has shot the burst (CameraDevice::captureLongPress). A bulb
    // exposure ends at once on a cancel request (the picture is kept); its
    // countdown runs from the press. A sequence waits at its end, also
    // after a cancel, until the camera has reported the pictures of every
    // press it took (bounded). What the sequence did not get (pictures not
    // taken, not shot, not sent, not saved) is reported with onShotsNotTaken
    // before the end report, in pictures.
    //
    // A cancel request is for the capture that runs: only a running focus,
    // combined or program capture takes one (the exposure bracket's burst
    // cannot be cancelled), and it lets the shot, burst or step under way
    // finish with its pauses. One made as a capture ends, too late to stop
    // it, is dropped with the capture: none is left for the next.
    void cancel();
    // False without a device object, and once endBackgroundWork has begun.
    bool focusBracket(std::int32_t count, std::int32_t focusOffset, double delayAfter,
                      bool simulate);
    bool exposureBracket(std::int32_t modeIndex, double delayAfter, bool simulate);
    bool combinedBracket(std::int32_t count, std::int32_t focusOffset, std::int32_t modeIndex,
                         double delayAfter, bool simulate);
    // Items that are null or not CustomStep objects are passed over. Starts
    // also without a device object (the steps then only take their time);
    // false once endBackgroundWork has begun. A step is shot only once the
    // camera reports its aperture, ISO and shutter speed (or Bulb), for
    // which it waits a little when the camera is slower than the pauses.
    // However the program ends (completed, cancelled, or stopped by
    // endBackgroundWork), the camera is then given `restore`, and the end
    // is reported once it shows those values (or a short wait ran out).
    bool customBracket(const std::vector<std::shared_ptr<QObject>>& steps, bool simulate,
                       const ExposurePositions& restore = {});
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
    // The device's save folder has room for a picture now
    // (CameraDevice::hasRoomForPictures); false without a device object.
    bool hasRoomForPictures() const;

    // --- background work and its end ------------------------------------------------
    // Runs the body on the clock's global queue as background work of the
    // bridge, keeping this object alive while it runs. Refused (false) once
    // endBackgroundWork has begun; a body whose block had not begun by then
    // does not run.
    bool startBlock(std::function<void(SDKProxy&)> body);
    // Ends the bridge's background work for good, as the program closes,
    // so that the SDK can be released safely afterwards. Any thread but
    // one of the bridge's own blocks (it would wait for itself until the
    // time-out); on the main thread it keeps serving the main-queue
    // hand-offs of the blocks while it waits.
    //
    // From the call on, no new block starts (live view, captures, focus and
    // magnifier moves, and the blocks the camera model starts through
    // startBlock are refused) and the bridge's blocks send no more reports:
    // no progress, timer or frame, and no completion or cancellation report
    // (the program is closing; nothing is left to show them). Every pause
    // of the blocks and of the device commands they run ends at once. Each
    // running block finishes its current step the safe way and stops:
    // - a capture presses the shutter no more; a press under way is
    //   released at once (a bulb exposure ends there), so a picture the
    //   camera has taken is kept; a combined bracket sets the drive mode
    //   back to single shooting; a program gives the camera back the
    //   exposure it was given to restore; an exposure bracket's burst
    //   command runs to its end (it presses, releases and restores the
    //   drive mode at once, as it never tests for a stop);
    // - the live-view loop and a bulb countdown end;
    // - an SDK call under way (start-up, scan, focus or magnifier move) is
    //   waited for.
    // Waits at most `timeoutSeconds` of real time (0 for a negative or NaN
    // length) and answers true when every block has ended; false, with a
    // log line, when some were still running. After a true answer no block
    // of the bridge calls the SDK or the device object any more. Calls made
    // afterwards on the caller's thread (connect, disconnect, value lists,
    // releaseSDK) work as before.
    bool endBackgroundWork(double timeoutSeconds);
    // endBackgroundWork has begun.
    bool isEndingBackgroundWork() const { return ending_.load(); }

private:
    // One running capture sequence (CaptureSequences.cpp).
    class Run;

    explicit SDKProxy(platform::Clock& clock);
    // startBlock that also runs `onStart` when the block is accepted, at
    // once and before endBackgroundWork can begin, and `onSkip` instead of
    // the body when endBackgroundWork began before the block did.
    bool startBlock(std::function<void(SDKProxy&)> body, const std::function<void()>& onStart,
                    std::function<void(SDKProxy&)> onSkip);
    enum class Kind { focus, exposure, combined, program };
    enum class CaptureEnd { completed, cancelled, lost };
    // Starts a capture sequence's block. Only when the block is accepted: a
    // cancel request made before is dropped, the capture's kind tells
    // whether cancel() is taken, and isCapturing is set (not for a
    // program); released again when the block does not run.
    bool startCapture(Kind kind, std::function<void(SDKProxy&)> run);
    // The capture lets go of the bridge's flags: cancel() is no longer
    // taken, a request made is dropped, and isCapturing is cleared (not for
    // a program).
    void releaseCapture(Kind kind);
    // Releases the capture, then reports its end: lost when the connection
    // was lost since `losses` was read at its start, else cancelled when it
    // was `stopped`, else completed.
    void endCapture(Kind kind, bool stopped, std::uint64_t losses);
    // The camera dropped the connection by itself: the live-view loop ends,
    // running sequences stop as if cancelled, and the delegate hears of it.
    void connectionLost(CameraDevice* device);
    // The current device's camera reported a picture: the delegate hears
    // whether this computer stored it.
    void pictureReported(CameraDevice* device, const PictureReport& reported);
    // Wakes the running capture sequences: for a lost connection, or (when
    // `lost` is false) a cancel request, which is made only while a capture
    // that takes one runs.
    void wakeRuns(bool lost);
    // The cancel test of the capture loops: clears a cancel request and
    // answers true for it, or when the connection was lost since `losses`
    // was read at the start of the sequence.
    bool stopRequested(std::uint64_t losses);
    bool ending() const { return ending_.load(); }
    // Sends a report from a block, unless the background work is ending.
    void report(const std::function<void(SDKDelegate&)>& send);
    // Pauses the calling block on the interruptible clock.
    void pause(double seconds) { pauses_->sleep(seconds); }
    void blockEnded();
    // The loop started as the `run`-th; `wake` ends its pauses.
    void liveViewLoop(std::uint64_t run, platform::SleepInterruption& wake);
    // The loop started as the `run`-th is the latest and may go on.
    bool liveViewGoesOn(std::uint64_t run) const;
    // Ends the pause of the latest live-view loop.
    void wakeLiveView();
    // What a disconnect did: disconnected a camera, found none connected,
    // or left the disconnect to be made once the camera reports the
    // connection (it had not within the wait).
    enum class Disconnection { made, noneConnected, deferred };
    // Reports the disconnection (logged as logDisconnection says), or its
    // failure.
    void reportDisconnection(SDKDelegate& d, bool result, Disconnection how);
    // "Camera disconnected!" only when a camera was disconnected.
    void logDisconnection(Disconnection how);
    // See waitForDisconnection; pauses on `clock`, and stops waiting when
    // the clock's sleeps have been interrupted.
    bool awaitDeferredDisconnect(platform::Clock& clock, double maxSeconds);
    void runFocusBracket(std::int32_t count, std::int32_t focusOffset, double delayAfter,
                         bool simulate, std::uint64_t losses);
    void runExposureBracket(std::int32_t modeIndex, double delayAfter, bool simulate,
                            std::uint64_t losses);
    void runCombinedBracket(std::int32_t count, std::int32_t focusOffset, std::int32_t modeIndex,
                            double delayAfter, bool simulate, std::uint64_t losses);
    void runCustomBracket(const std::vector<std::shared_ptr<QObject>>& steps, bool simulate,
                          const ExposurePositions& restore, std::uint64_t losses);
    // Gives the camera the positions of `restore` and waits until it shows
    // them (not beyond the background work's end).
    void restoreExposure(const ExposurePositions& restore);
    QString cameraNameText() const;

    // See the accessors of the same names.
    std::atomic<bool> isCancelled_{false};
    std::atomic<bool> isCapturing_{false};
    std::atomic<double> captureDelay_{0.0};
    std::atomic<double> focusDelay_{0.0};

    platform::Clock& clock_;
    // Kept alive with the device objects that pause on it.
    const std::shared_ptr<platform::InterruptibleClock> pauses_;
    mutable std::mutex mutex_; // guards cameraName_ and delegate_
    std::optional<QString> cameraName_;
    std::shared_ptr<SDKDelegate> delegate_;
    // A capture that tests for cancel requests (not an exposure bracket)
    // runs; cancel() is not taken otherwise. Changed with isCancelled
    // under runsMutex_.
    std::atomic<bool> cancellable_{false};
    // Connections the camera dropped by itself so far.
    std::atomic<std::uint64_t> connectionLosses_{0};
    // Set once by endBackgroundWork, under blocksMutex_.
    std::atomic<bool> ending_{false};
    std::mutex blocksMutex_;
    std::condition_variable blocksEnded_;
    int runningBlocks_ = 0; // blocks started and not ended
    // The capture sequences running, which a cancel request and a lost
    // connection wake; under runsMutex_.
    std::mutex runsMutex_;
    std::vector<Run*> runs_;
    // Live-view loops started so far (the latest one's number), and what
    // wakes the latest one's pauses; changed under liveViewMutex_.
    std::mutex liveViewMutex_;
    std::atomic<std::uint64_t> liveViewRuns_{0};
    std::shared_ptr<platform::SleepInterruption> liveViewWake_;
};

} // namespace cli
