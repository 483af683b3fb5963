// Construction and teardown of the camera model, its connection state
// machine and the bridge's connection reports.
#include "camera/Camera.h"

#include "camera/CameraDelegate.h"
#include "device/SDKProxy.h"

namespace camera {
namespace {

// The one place the bridge is made.
std::shared_ptr<cli::SDKProxy> makeBridge(platform::Clock& clock) {
    return cli::SDKProxy::create(clock);
}

} // namespace

QString displayName(const std::optional<QString>& name) {
    return name.value_or(QStringLiteral("?"));
}

namespace {

// The status text for a save folder this computer cannot store pictures in
// (its path empty when it could not be read).
QString cannotBeSavedTo(const QString& folder) {
    return QStringLiteral("Pictures cannot be saved to ") +
           (folder.isEmpty() ? QStringLiteral("?") : folder);
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and teardown

Camera::Camera(platform::Clock& clock, QObject* parent)
    : QObject(parent), programs(std::make_unique<Programs>()),
      imageProviderPrimary(std::make_unique<imaging::ImageProvider>()), sdk(makeBridge(clock)),
      clock_(clock), delegate_(std::make_shared<CameraDelegate>(*this, clock)) {
    announceChanges();
    programs->selectedProgram.observe(this, [this] { followSelectedProgram(); });
    // What a refusal of a capture may rest on (the selected program and its
    // steps are followed with it).
    const platform::PublishedSignal* refusalCauses[] = {
        &captureType,
        &numberOfImages,
        &focusBracketingOffset,
        &focusBracketingDirection,
        &bracketCaptureModeValue,
        &bracketCaptureModeValues,
        &apertureValues,
        &isoValues,
        &ssValues,
        &isConnected,
    };
    for (const platform::PublishedSignal* cause : refusalCauses) {
        connect(cause, &platform::PublishedSignal::changed, this, &Camera::recheckRefusal);
    }
    // A cancel request is over with its capture; a capture that starts with
    // room for its pictures no longer shows the storage problem of an
    // earlier one.
    isBusyCapturing.observe(this, [this] {
        if (!isBusyCapturing() && isCancelling()) {
            isCancelling = false;
        }
        if (isBusyCapturing() && shownStorageProblem_ && sdk->hasRoomForPictures()) {
            clearStorageProblem();
        }
    });
    sdk->setDelegate(delegate_);
    // Runs the SDK start-up: status text, stored settings, background start.
    state = CameraState::initialising;
    programs->camera = this;
}

Camera::~Camera() {
    programs->camera = nullptr;
    delegate_->detach();
}

void Camera::followSelectedProgram() {
    // The total of a program capture is its number of steps: it follows the
    // program chosen and the steps added to or removed from it, so the
    // footer never shows the count of another program. A refusal shown
    // follows the program and its steps' values.
    selectedProgramWatch_ = std::make_unique<QObject>(); // ends the earlier program's
    if (const std::shared_ptr<Program> program = programs->selectedProgram()) {
        program->steps.observe(selectedProgramWatch_.get(), [this] {
            followSelectedSteps();
            if (captureType() == CaptureType::program) {
                updateTotalBracketCount();
            }
            recheckRefusal();
        });
    }
    followSelectedSteps();
    if (captureType() == CaptureType::program) {
        updateTotalBracketCount();
    }
    recheckRefusal();
}

void Camera::followSelectedSteps() {
    selectedStepsWatch_ = std::make_unique<QObject>();
    const std::shared_ptr<Program> program = programs->selectedProgram();
    if (!program) {
        return;
    }
    for (const std::shared_ptr<Step>& step : program->steps()) {
        const platform::PublishedSignal* values[] = {&step->id, &step->isBulb, &step->shutterSpeed,
                                                     &step->isoSensitivity, &step->fNumber};
        for (const platform::PublishedSignal* value : values) {
            connect(value, &platform::PublishedSignal::changed, selectedStepsWatch_.get(),
                    [this] { recheckRefusal(); });
        }
    }
}

bool Camera::endBackgroundWork(double timeoutSeconds) {
    // First, so that nothing a block still sends changes the model.
    delegate_->endBackgroundReports();
    return sdk->endBackgroundWork(timeoutSeconds);
}

void Camera::announceChanges() {
    const platform::PublishedSignal* properties[] = {
        &isInitialised,
        &sdkVersion,
        &cameraName,
        &message,
        &numberOfImages,
        &focusBracketingOffset,
        &focusBracketingDirection,
        &focusBracketingDelay,
        &liveViewRefreshInterval,
        &liveViewCaptureRefreshInterval,
        &liveViewImage,
        &canConnect,
        &isConnected,
        &isBusyCapturing,
        &isScanning,
        &isSimulating,
        &isCancelling,
        &magnification,
        &captureType,
        &captureProgress,
        &captureCountdown,
        &timerProgress,
        &isBracketISO,
        &aperture,
        &apertureLabel,
        &apertureValues,
        &iso,
        &isoLabel,
        &isoValues,
        &nearIso,
        &farIso,
        &exposureBracketCount,
        &totalBracketCount,
        &shutterSpeed,
        &shutterSpeedLabel,
        &ssValues,
        &bracketCaptureModeValues,
        &bracketCaptureModeValue,
        &state,
        &captureState,
    };
    for (const platform::PublishedSignal* property : properties) {
        connect(property, &platform::PublishedSignal::changed, this, &Camera::objectChanged);
    }
}

// ---------------------------------------------------------------------------
// State actions

void Camera::runStateAction() {
    switch (state()) {
    case CameraState::idle:
        break;
    case CameraState::initialising:
        initialiseSdk();
        break;
    case CameraState::initialised:
        state = CameraState::scanning;
        break;
    case CameraState::noCamera:
    case CameraState::available:
        captureState = CaptureState::unavailable;
        break;
    case CameraState::scanning:
        scanForCameras();
        break;
    case CameraState::connecting:
        isDisconnnecting = false;
        sdk->connect();
        break;
    case CameraState::connected:
        captureState = CaptureState::ready;
        break;
    case CameraState::disconnecting:
        isDisconnnecting = true;
        sdk->disconnect();
        break;
    }
}

// ---------------------------------------------------------------------------
// SDK start-up and scanning

void Camera::initialiseSdk() {
    message = QStringLiteral("Initialising SDK...");
    isScanning = true;

    isBracketISO = udIsBracketISO.value();
    numberOfImages = udNumberOfImages.value();
    focusBracketingOffset = udFocusBracketingOffset.value();
    focusBracketingDirection = udFocusBracketingDirection.value();
    focusBracketingDelay = udFocusBracketingDelay.value();
    liveViewRefreshInterval = udLiveViewRefreshInterval.value();
    liveViewCaptureRefreshInterval = udLiveViewCaptureRefreshInterval.value();
    captureType = captureTypeFromRawValue(udCaptureType.value()).value_or(CaptureType::focus);

    sdk->startBlock([delegate = delegate_](cli::SDKProxy& bridge) {
        const std::optional<QString> version = bridge.initialiseSDK();
        delegate->runAndWait([&version](Camera& camera) { camera.sdkStarted(version); });
    });
}

void Camera::sdkStarted(const std::optional<QString>& version) {
    isInitialised = true;
    sdkVersion = version.value_or(QString());
    state = CameraState::initialised; // moves on to scanning
}

void Camera::scanForCameras() {
    message = QStringLiteral("Scanning for cameras...");
    isScanning = true;
    // The bridge reports through setMessage and setCamera; its answer is not used.
    sdk->startBlock([](cli::SDKProxy& bridge) { bridge.enumerateCameras(); });
}

void Camera::cameraFound(const std::optional<QString>& name) {
    cameraName = name;
    if (name) {
        canConnect = true;
        state = CameraState::available;
    } else {
        state = CameraState::noCamera;
    }
    isScanning = false;
}

void Camera::showMessage(const QString& text) {
    message = text;
}

// ---------------------------------------------------------------------------
// Connecting and disconnecting

void Camera::connectCamera() {
    message = QStringLiteral("Connecting to ") + displayName(cameraName()) + QStringLiteral("...");
    state = CameraState::connecting; // the bridge reports before this returns
}

void Camera::connectionSucceeded(const QString& text) {
    // The camera dropped the connection, or a disconnection was asked for,
    // during the second before this step: it no longer applies.
    if (state() != CameraState::connecting) {
        return;
    }
    sdk->setLiveViewImageQualityLow();
    refreshCameraSettings();
    // The cache is fresh now: a camera whose live view was off before the
    // connection is switched on here.
    sdk->enableLiveViewIfOff();
    isConnected = true;
    QString shown = text;
    if (const std::optional<QString> folder = sdk->unusableSaveFolder()) {
        shown += QStringLiteral("\n") + cannotBeSavedTo(*folder);
    }
    message = shown;
    state = CameraState::connected;
}

void Camera::connectionRefused(const QString& text) {
    // Back where "Connect" is offered, so the user can try again.
    message = text;
    state = CameraState::available;
}

void Camera::disconnectCamera() {
    message =
        QStringLiteral("Disconnecting from ") + displayName(cameraName()) + QStringLiteral("...");
    state = CameraState::disconnecting;
}

void Camera::disconnected(const QString& text, bool result) {
    isConnected = !result;
    message = text;
    liveViewImage = std::nullopt;
    state = CameraState::available;
}

void Camera::connectionLost(const QString& text) {
    // Frames still in flight are dropped; the bridge has stopped the live
    // view and cancels a running capture, whose report ends the busy state.
    isDisconnnecting = true;
    isConnected = false;
    message = text;
    liveViewImage = std::nullopt;
    // A new scan is needed before the camera can be connected again.
    canConnect = false;
    state = CameraState::noCamera;
}

// ---------------------------------------------------------------------------
// Pictures this computer could not store

void Camera::pictureStorageReported(const cli::PictureStorage& picture) {
    if (picture.stored) {
        clearStorageProblem();
        return;
    }
    // A folder this computer cannot write into is named as the connection
    // named it, not taken for a full disk.
    if (!picture.storageFull) {
        if (const std::optional<QString> folder = sdk->unusableSaveFolder()) {
            showStorageProblem(cannotBeSavedTo(*folder));
            return;
        }
    }
    showStorageProblem(QStringLiteral("Pictures kept only on the camera's card: ") +
                       picture.reason);
}

void Camera::showStorageProblem(const QString& text) {
    // Said already, also as the line the connection's text ends with.
    if (message() == text || message().endsWith(QStringLiteral("\n") + text)) {
        return;
    }
    if (!shownStorageProblem_ || message() != *shownStorageProblem_) {
        messageBeforeStorageProblem_ = message();
    }
    shownStorageProblem_ = text;
    message = text;
}

void Camera::clearStorageProblem() {
    if (shownStorageProblem_ && message() == *shownStorageProblem_) {
        message = messageBeforeStorageProblem_;
    }
    shownStorageProblem_.reset();
}

} // namespace camera
