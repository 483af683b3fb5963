// The camera model's side of the bridge's callback interface, and the one
// place where work moves onto the main thread for the model.
//
// The bridge holds this object (not the model), and so do the model's own
// background blocks, so nothing on another thread ever keeps the model alive
// or destroys it: the model is made and destroyed on the main thread, and
// detaches its delegate first. After that every report is dropped, the
// live-view loop is told to stop and the intervals read their defaults.
//
// Reports, as they move:
// - setCamera, setMessage, onDisconnect, onConnectionLost, onPictureStorage
//   and the four capture reports: an asynchronous hop to the main queue, in
//   arrival order per thread;
// - onConnect with success: the connected step, one second later on the main
//   queue (through the clock); with failure: an asynchronous hop;
// - onLiveViewImageChanged, isShowLiveView and the interval reads: answered
//   on the live-view thread, with no hop. A frame is stored in the image
//   model before its stamp is set; both happen under the delegate's lock,
//   so a frame observer (connected directly, on the live-view thread) must
//   not wait for the main thread.
//
// When the program closes (endBackgroundReports) every report that comes
// from background work is dropped from then on, also one already queued for
// the main thread; only the reports of connect and disconnect calls still
// arrive.
#pragma once

#include "device/SDKDelegate.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace camera {

class Camera;

class CameraDelegate final : public cli::SDKDelegate,
                             public std::enable_shared_from_this<CameraDelegate> {
public:
    // Made by the model on the main thread.
    CameraDelegate(Camera& camera, platform::Clock& clock);

    // Cuts the delegate off from the model. Main thread, before the model
    // goes; waits for a frame being stored.
    void detach();
    // From now on drops every report that comes from background work
    // (scan results, status texts, capture and timer reports, frames, a
    // lost connection, pictures stored or not), the start-up result and the
    // delayed connected step, also those already on their way to the main
    // thread. Reports of connect and disconnect calls still arrive. Any
    // thread.
    void endBackgroundReports();

    // Runs the work on the main thread with the model, after what is queued
    // there already; dropped when the model has gone. Any thread.
    void post(std::function<void(Camera&)> work);
    // The same for work that comes from background work: dropped once
    // endBackgroundReports has been called, also when already queued.
    void postFromBackground(std::function<void(Camera&)> work);
    // The same after `seconds`, through the clock; dropped like
    // postFromBackground.
    void postAfter(double seconds, std::function<void(Camera&)> work);
    // The same, waiting until it has run (at once on the main thread);
    // dropped like postFromBackground.
    void runAndWait(std::function<void(Camera&)> work);

    // --- SDKDelegate ----------------------------------------------------------------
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
    bool isShowLiveView() override;
    double liveViewRefreshInterval() override;
    void setLiveViewRefreshInterval(double interval) override;
    double liveViewCaptureRefreshInterval() override;
    void setLiveViewCaptureRefreshInterval(double interval) override;
    void onConnectionLost(const QString& message) override;
    void onShotsNotTaken(const cli::ShotsNotTaken& shots) override;
    void onPictureStorage(const cli::PictureStorage& picture) override;

private:
    // Runs on the main thread: the model, or null once it has gone.
    Camera* model() const { return model_.data(); }

    platform::Clock& clock_;
    QPointer<Camera> model_; // main thread only
    std::atomic<bool> backgroundEnded_{false};

    // For the live-view thread: the model while attached.
    mutable std::mutex mutex_;
    Camera* attached_ = nullptr;
    QDateTime lastStamp_;
};

} // namespace camera
