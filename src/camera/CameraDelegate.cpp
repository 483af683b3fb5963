/*
 * Turns the bridge's callback reports into work that runs on the main thread with the model, and
 * answers the live-view thread's questions directly. Each report wraps a call on the model in a
 * closure and hands it to post, postFromBackground or postAfter. All three check, when the closure
 * runs, that the model is still present, and the last two also check the background-ended flag.
 * The live-view members read the model through attached_ under mutex_, on the caller's thread.
 * detach clears both model pointers.
 */
#include "camera/CameraDelegate.h"

#include "camera/Camera.h"
#include "platform/Dispatch.h"

namespace camera {
namespace {

// Seconds from the connection report to the connected step.
constexpr double connectedStepDelay = 1.0;
// The intervals' initial values, answered once the model has gone.
constexpr double initialRefreshInterval = 0.5;
constexpr double initialCaptureRefreshInterval = 1.0;

} // namespace

// Both pointers start at the same model: model_ is read only on the main thread, while attached_
// is read by the live-view thread under mutex_.
CameraDelegate::CameraDelegate(Camera& camera, platform::Clock& clock)
    : clock_(clock), model_(&camera), attached_(&camera) {}

void CameraDelegate::detach() {
    model_ = nullptr;
    // Taking the lock makes detach wait until a frame that onLiveViewImageChanged is storing has
    // finished, so the live-view thread never touches a model that is being destroyed.
    std::lock_guard lock(mutex_);
    attached_ = nullptr;
}

void CameraDelegate::endBackgroundReports() {
    backgroundEnded_ = true;
}

// ---------------------------------------------------------------------------
// Moving work to the main thread

void CameraDelegate::post(std::function<void(Camera&)> work) {
    // shared_from_this keeps the delegate alive until the queued block has run, so the delegate
    // must already be owned by a std::shared_ptr when any report arrives. The model is looked up
    // when the block runs, not when it is queued.
    platform::dispatch::postMain([self = shared_from_this(), work = std::move(work)] {
        if (Camera* camera = self->model()) {
            work(*camera);
        }
    });
}

void CameraDelegate::postFromBackground(std::function<void(Camera&)> work) {
    // The flag is checked twice: here so nothing is queued after endBackgroundReports, and inside
    // the closure so work queued before that call is dropped too.
    if (backgroundEnded_.load()) {
        return;
    }
    post([self = shared_from_this(), work = std::move(work)](Camera& camera) {
        if (!self->backgroundEnded_.load()) {
            work(camera);
        }
    });
}

void CameraDelegate::postAfter(double seconds, std::function<void(Camera&)> work) {
    if (backgroundEnded_.load()) {
        return;
    }
    clock_.postMainAfter(seconds, [self = shared_from_this(), work = std::move(work)] {
        Camera* camera = self->model();
        if (camera && !self->backgroundEnded_.load()) {
            work(*camera);
        }
    });
}

void CameraDelegate::runAndWait(std::function<void(Camera&)> work) {
    if (backgroundEnded_.load()) {
        return;
    }
    platform::dispatch::syncMain([self = shared_from_this(), &work] {
        Camera* camera = self->model();
        if (camera && !self->backgroundEnded_.load()) {
            work(*camera);
        }
    });
}

// ---------------------------------------------------------------------------
// Connection reports

void CameraDelegate::setCamera(std::optional<QString> camera) {
    postFromBackground([camera = std::move(camera)](Camera& model) { model.cameraFound(camera); });
}

void CameraDelegate::setMessage(const QString& message) {
    postFromBackground([message](Camera& model) { model.showMessage(message); });
}

void CameraDelegate::onConnect(const QString& message, bool result) {
    if (result) {
        // A successful connection reaches the model connectedStepDelay seconds later, and it is
        // dropped if endBackgroundReports is called in the meantime. A refusal goes through plain
        // post, so it still arrives after endBackgroundReports.
        postAfter(connectedStepDelay,
                  [message](Camera& model) { model.connectionSucceeded(message); });
    } else {
        post([message](Camera& model) { model.connectionRefused(message); });
    }
}

void CameraDelegate::onDisconnect(const QString& message, bool result) {
    // Uses post rather than postFromBackground, so disconnect reports arrive even after
    // endBackgroundReports.
    post([message, result](Camera& model) { model.disconnected(message, result); });
}

void CameraDelegate::onConnectionLost(const QString& message) {
    postFromBackground([message](Camera& model) { model.connectionLost(message); });
}

void CameraDelegate::onPictureStorage(const cli::PictureStorage& picture) {
    postFromBackground([picture](Camera& model) { model.pictureStorageReported(picture); });
}

// ---------------------------------------------------------------------------
// Capture reports

void CameraDelegate::onCaptureProgress(std::int32_t progress) {
    postFromBackground([progress](Camera& model) { model.captureProgressed(progress); });
}

void CameraDelegate::onTimerProgress(std::int32_t secondsLeft) {
    postFromBackground([secondsLeft](Camera& model) { model.timerProgressed(secondsLeft); });
}

void CameraDelegate::onShotsNotTaken(const cli::ShotsNotTaken& shots) {
    postFromBackground([shots](Camera& model) { model.shotsNotTakenReported(shots); });
}

void CameraDelegate::onCaptureCompleted() {
    postFromBackground([](Camera& model) { model.captureEnded(Camera::CaptureEnd::completed); });
}

void CameraDelegate::onCaptureCancelled() {
    postFromBackground([](Camera& model) { model.captureEnded(Camera::CaptureEnd::cancelled); });
}

void CameraDelegate::onCaptureLost() {
    postFromBackground([](Camera& model) { model.captureEnded(Camera::CaptureEnd::lost); });
}

// ---------------------------------------------------------------------------
// The live-view loop's members, on its thread

void CameraDelegate::onLiveViewImageChanged(const QImage& image) {
    std::lock_guard lock(mutex_);
    if (!attached_ || attached_->isDisconnnecting.load() || image.isNull() ||
        backgroundEnded_.load()) {
        return;
    }
    imaging::ImageProvider& provider = *attached_->imageProviderPrimary;
    // The decoded frame is the bitmap at its full size; it is stored before
    // the stamp tells the observers.
    provider.setCiImage(image);
    // Each frame's stamp is later than the one before, even within the
    // clock's resolution.
    QDateTime stamp = QDateTime::currentDateTimeUtc();
    // This keeps each stamp strictly increasing. For example, if the last stamp was at 500 ms past
    // a second and the clock reads 500 ms again, the new stamp becomes 501 ms.
    if (lastStamp_.isValid() && stamp <= lastStamp_) {
        stamp = lastStamp_.addMSecs(1);
    }
    lastStamp_ = stamp;
    // The stamp is set after setCiImage, so an observer that reacts to the stamp finds the new
    // frame already stored.
    provider.setCiImageChanged(stamp);
}

bool CameraDelegate::isShowLiveView() {
    std::lock_guard lock(mutex_);
    return attached_ && attached_->showLiveView.load();
}

double CameraDelegate::liveViewRefreshInterval() {
    std::lock_guard lock(mutex_);
    // Reads the model's copy kept for the bridge, not the property itself. After detach it returns
    // initialRefreshInterval, 0.5.
    return attached_ ? attached_->liveViewRefreshForBridge_.load() : initialRefreshInterval;
}

void CameraDelegate::setLiveViewRefreshInterval(double interval) {
    // The change reaches the model only when the main thread runs this work. Until the model has
    // copied the new value into liveViewRefreshForBridge_, liveViewRefreshInterval keeps returning
    // the previous value.
    post([interval](Camera& model) { model.liveViewRefreshInterval = interval; });
}

double CameraDelegate::liveViewCaptureRefreshInterval() {
    std::lock_guard lock(mutex_);
    return attached_ ? attached_->liveViewCaptureRefreshForBridge_.load()
                     : initialCaptureRefreshInterval;
}

void CameraDelegate::setLiveViewCaptureRefreshInterval(double interval) {
    // This setter works like setLiveViewRefreshInterval: reads through
    // liveViewCaptureRefreshInterval lag until the model updates its bridge copy.
    post([interval](Camera& model) { model.liveViewCaptureRefreshInterval = interval; });
}

} // namespace camera
