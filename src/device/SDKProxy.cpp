#include "device/SDKProxy.h"

#include "device/CameraDevice.h"
#include "device/CustomStep.h"
#include "device/FrameDecoder.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "scrsdk/sdk.h"

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <utility>

namespace cli {

namespace {

// Device objects and camera lists live until the process ends: blocks of
// the bridge may still hold a device while a new enumeration replaces it.
// The state itself is never destroyed, so nothing calls into the SDK while
// the process exits.
struct BridgeState {
    std::mutex mutex;
    std::atomic<CameraDevice*> current{nullptr};
    std::atomic<SCRSDK::CameraObjectInfoList*> list{nullptr};
    std::vector<std::unique_ptr<CameraDevice>> devices;
    std::vector<SCRSDK::CameraObjectInfoList*> lists;
    // The clocks the devices pause on, kept as long as the devices.
    std::vector<std::shared_ptr<platform::Clock>> clocks;
};

BridgeState& bridgeState() {
    static BridgeState* state = new BridgeState;
    return *state;
}

void keepCameraList(SCRSDK::CameraObjectInfoList* list) {
    BridgeState& state = bridgeState();
    std::lock_guard lock(state.mutex);
    if (list) {
        state.lists.push_back(list);
    }
    state.list.store(list);
}

void keepCameraDevice(std::unique_ptr<CameraDevice> device,
                      std::shared_ptr<platform::Clock> clock) {
    BridgeState& state = bridgeState();
    std::lock_guard lock(state.mutex);
    state.current.store(device.get());
    state.devices.push_back(std::move(device));
    if (std::find(state.clocks.begin(), state.clocks.end(), clock) == state.clocks.end()) {
        state.clocks.push_back(std::move(clock));
    }
}

QString textOf(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// "%s (%s)" of the camera's model text and connection type name.
QString cameraNameOf(const SCRSDK::CameraObjectInfo& info) {
    return textOf(info.GetModel()) + QStringLiteral(" (") + textOf(info.GetConnectionTypeName()) +
           QStringLiteral(")");
}

void log(const QString& text) {
    platform::logging::message(text);
}

} // namespace

CameraDevice* currentCameraDevice() {
    return bridgeState().current.load();
}

SCRSDK::CameraObjectInfoList* cameraObjectInfoList() {
    return bridgeState().list.load();
}

void resetBridgeStateForTesting() {
    BridgeState& state = bridgeState();
    std::vector<std::unique_ptr<CameraDevice>> devices;
    std::vector<SCRSDK::CameraObjectInfoList*> lists;
    std::vector<std::shared_ptr<platform::Clock>> clocks;
    {
        std::lock_guard lock(state.mutex);
        state.current.store(nullptr);
        state.list.store(nullptr);
        devices.swap(state.devices);
        lists.swap(state.lists);
        clocks.swap(state.clocks);
    }
    devices.clear();
    clocks.clear();
    for (SCRSDK::CameraObjectInfoList* list : lists) {
        list->Release();
    }
}

// ---------------------------------------------------------------------------
// State

std::shared_ptr<SDKProxy> SDKProxy::create(platform::Clock& clock) {
    return std::shared_ptr<SDKProxy>(new SDKProxy(clock));
}

SDKProxy::SDKProxy(platform::Clock& clock)
    : clock_(clock), pauses_(std::make_shared<platform::InterruptibleClock>(clock)) {}

std::optional<QString> SDKProxy::cameraName() const {
    std::lock_guard lock(mutex_);
    return cameraName_;
}

void SDKProxy::setCameraName(std::optional<QString> name) {
    std::lock_guard lock(mutex_);
    cameraName_ = std::move(name);
}

std::shared_ptr<SDKDelegate> SDKProxy::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void SDKProxy::setDelegate(std::shared_ptr<SDKDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// The camera name as the connection texts show it; a missing name reads
// as "(null)".
QString SDKProxy::cameraNameText() const {
    return cameraName().value_or(QStringLiteral("(null)"));
}

// ---------------------------------------------------------------------------
// Background work and its end

bool SDKProxy::startBlock(std::function<void(SDKProxy&)> body) {
    {
        std::lock_guard lock(blocksMutex_);
        if (ending_.load()) {
            return false;
        }
        ++runningBlocks_;
    }
    std::shared_ptr<SDKProxy> keepAlive = shared_from_this();
    clock_.async([keepAlive, self = this, body = std::move(body)] {
        // Counted as ended also when the body throws.
        struct EndGuard {
            SDKProxy& proxy;
            ~EndGuard() { proxy.blockEnded(); }
        } guard{*self};
        if (!self->ending()) {
            body(*self);
        }
    });
    return true;
}

void SDKProxy::blockEnded() {
    std::lock_guard lock(blocksMutex_);
    --runningBlocks_;
    blocksEnded_.notify_all();
}

void SDKProxy::report(const std::function<void(SDKDelegate&)>& send) {
    if (ending()) {
        return;
    }
    if (const auto d = delegate()) {
        send(*d);
    }
}

bool SDKProxy::endBackgroundWork(double timeoutSeconds) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + ceil<steady_clock::duration>(duration<double>(
                                                    platform::Clock::pauseLength(timeoutSeconds)));
    {
        std::lock_guard lock(blocksMutex_);
        ending_ = true;
    }
    pauses_->interrupt();

    // Waits in short slices: between them the main thread serves the
    // blocks' hand-offs to it and a virtual clock lets its blocks run.
    constexpr auto slice = milliseconds(2);
    const bool onMain = platform::dispatch::isMainThread();
    int running = 0;
    for (;;) {
        {
            std::unique_lock lock(blocksMutex_);
            blocksEnded_.wait_until(lock, std::min(deadline, steady_clock::now() + slice),
                                    [this] { return runningBlocks_ == 0; });
            running = runningBlocks_;
        }
        if (running == 0) {
            return true;
        }
        if (steady_clock::now() >= deadline) {
            break;
        }
        if (onMain) {
            platform::dispatch::serveMainWaiters();
        }
        clock_.letBlocksRun();
    }
    log(QStringLiteral("Background work still running after ") + QString::number(timeoutSeconds) +
        QStringLiteral(" s: ") + QString::number(running) + QStringLiteral(" block(s).\n"));
    return false;
}

// ---------------------------------------------------------------------------
// Live-view intervals

double SDKProxy::defaultLiveViewRefresh() {
    auto d = delegate();
    return d ? d->liveViewRefreshInterval() : 0.0;
}

double SDKProxy::captureLiveViewRefresh() {
    auto d = delegate();
    return d ? d->liveViewCaptureRefreshInterval() : 0.0;
}

double SDKProxy::liveViewRefresh() {
    return isCapturing.load() ? captureLiveViewRefresh() : defaultLiveViewRefresh();
}

// ---------------------------------------------------------------------------
// Start-up and release

std::optional<QString> SDKProxy::initialiseSDK() {
    log(QStringLiteral("Initialize Remote SDK. Start.\n"));
    captureDelay = 0.5;
    focusDelay = 1.0;
    isCancelled = false;
    isCapturing = false;
    if (SCRSDK::Init(0)) {
        const std::uint32_t version = SCRSDK::GetSDKVersion();
        const QString text =
            QString::asprintf("%d.%d.%d", int((version >> 24) & 0xFF), int((version >> 16) & 0xFF),
                              int((version >> 8) & 0xFF));
        log(QStringLiteral("Initialize Remote SDK v") + text + QStringLiteral(".\n"));
        return text;
    }
    log(QStringLiteral("Failed to initialize Remote SDK. Terminating.\n"));
    SCRSDK::Release();
    return std::nullopt;
}

bool SDKProxy::releaseSDK() {
    log(QStringLiteral("Release Remote SDK.\n"));
    return SCRSDK::Release();
}

// ---------------------------------------------------------------------------
// Enumeration

std::optional<QString> SDKProxy::enumerateCameras() {
    log(QStringLiteral("Enumerating Cameras. Start.\n"));
    SCRSDK::CameraObjectInfoList* list = nullptr;
    const SCRSDK::CrError result = SCRSDK::EnumCameraObjects(&list, 3);
    keepCameraList(list);
    const auto d = delegate();

    if (result != 0) {
        const QString text =
            QString::asprintf("Failed to EnumCameraObjects: 0x%X", std::uint32_t(result));
        if (d) {
            d->setMessage(text);
        }
        log(QStringLiteral("Enumerating Cameras. ") + text + QStringLiteral(".\n"));
        return text;
    }

    if (!list) {
        if (d) {
            d->setMessage(QStringLiteral("No cameras detected. Connect a camera and retry."));
            d->setCamera(std::nullopt);
        }
        log(QStringLiteral("Enumerating Cameras. No cameras detected.\n"));
        return QStringLiteral("No cameras detected. Connect a camera and retry.\n");
    }

    const std::uint32_t count = list->GetCount();
    const QString text =
        QString::asprintf("Camera enumeration successful, %d detected.", int(count));
    // Every camera's name, in list order. The first camera becomes the
    // device object, so its name is the one the connection texts show.
    std::vector<std::optional<QString>> names;
    names.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const SCRSDK::CameraObjectInfo* info = list->GetCameraObjectInfo(i);
        names.push_back(info ? std::optional<QString>(cameraNameOf(*info)) : std::nullopt);
    }

    canConnect = true;
    setCameraName(count > 0 ? names.front() : std::nullopt);
    if (d) {
        d->setMessage(text);
    }

    if (count >= 1) {
        if (const SCRSDK::CameraObjectInfo* first = list->GetCameraObjectInfo(0)) {
            auto device = std::make_unique<CameraDevice>(first);
            device->setClock(*pauses_);
            device->setConnectionLostHandler([weak = weak_from_this(), raw = device.get()] {
                if (const std::shared_ptr<SDKProxy> self = weak.lock()) {
                    self->connectionLost(raw);
                }
            });
            keepCameraDevice(std::move(device), pauses_);
        }
    }

    if (d) {
        d->setCamera(cameraName());
    }
    log(QString::asprintf("Enumerating Cameras. Completed %d found.\n", int(count)));
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Connection

void SDKProxy::connect() {
    CameraDevice* device = currentCameraDevice();
    if (!device) {
        return;
    }
    bool connected = false;
    if (device->isConnected()) {
        log(QStringLiteral("Camera already connected!"));
        connected = true;
    } else if (device->connect(0)) {
        log(QStringLiteral("Camera connected!"));
        connected = true;
    }

    const auto d = delegate();
    if (connected) {
        isConnected = true;
        canConnect = false;
        getLiveView();
        if (d) {
            d->onConnect(QStringLiteral("Connected to ") + cameraNameText(), true);
        }
    } else if (d) {
        d->onConnect(QStringLiteral("Connection to ") + cameraNameText() +
                         QStringLiteral(" failed."),
                     false);
    }
}

void SDKProxy::disconnect() {
    CameraDevice* device = currentCameraDevice();
    if (!device) {
        return;
    }
    const auto d = delegate();
    if (device->isConnected() && !device->disconnect()) {
        if (d) {
            d->onDisconnect(QStringLiteral("Disconnected from ") + cameraNameText() +
                                QStringLiteral(" failed."),
                            false);
        }
        return;
    }
    log(QStringLiteral("Camera disconnected!"));
    isConnected = false;
    canConnect = true;
    if (d) {
        d->onDisconnect(QStringLiteral("Disconnected from ") + cameraNameText(), true);
    }
}

void SDKProxy::connectionLost(CameraDevice* device) {
    // Only the device the bridge works with.
    if (device != currentCameraDevice()) {
        return;
    }
    // Sequences on that device stop, whoever connected it.
    connectionLosses_.fetch_add(1);
    if (!isConnected.exchange(false)) {
        return;
    }
    log(QStringLiteral("Camera connection lost!"));
    canConnect = true;
    if (const auto d = delegate()) {
        d->onConnectionLost(QStringLiteral("Lost connection to ") + cameraNameText());
    }
}

bool SDKProxy::stopRequested(std::uint64_t losses) {
    const bool cancelled = isCancelled.exchange(false);
    return cancelled || connectionLosses_.load() != losses || ending();
}

// ---------------------------------------------------------------------------
// Live view

void SDKProxy::getLiveView() {
    startBlock([](SDKProxy& self) { self.liveViewLoop(); });
}

void SDKProxy::liveViewLoop() {
    if (CameraDevice* device = currentCameraDevice()) {
        device->enableLiveView();
        pause(0.5);
    }
    while (isConnected.load() && !ending()) {
        const auto d = delegate();
        if (!d || !d->isShowLiveView()) {
            return;
        }
        {
            CameraDevice* device = currentCameraDevice();
            if (isConnected.load() && device && device->isConnected()) {
                if (std::optional<QByteArray> bytes = device->fetchLiveViewImage()) {
                    const QImage image = decodeLiveViewFrame(*bytes);
                    report([&image](SDKDelegate& delegate) {
                        delegate.onLiveViewImageChanged(image);
                    });
                }
            }
        }
        pause(liveViewRefresh());
    }
}

// ---------------------------------------------------------------------------
// Value lists and settings

std::optional<QVariantMap> SDKProxy::exposureValuesPossible() {
    CameraDevice* device = currentCameraDevice();
    if (!device) {
        return std::nullopt;
    }
    return device->exposureValues();
}

std::optional<QVariantMap> SDKProxy::stillCaptureModeValuesPossible() {
    CameraDevice* device = currentCameraDevice();
    if (!device) {
        return std::nullopt;
    }
    return device->stillCaptureModeValues();
}

void SDKProxy::setAperture(std::int32_t index) {
    if (CameraDevice* device = currentCameraDevice()) {
        device->setApertureIndex(index);
    }
}

void SDKProxy::setIso(std::int32_t index) {
    if (CameraDevice* device = currentCameraDevice()) {
        device->setIsoIndex(index);
    }
}

void SDKProxy::setShutterSpeed(std::int32_t index) {
    if (CameraDevice* device = currentCameraDevice()) {
        device->setShutterSpeedIndex(index);
    }
}

void SDKProxy::setLiveViewImageQualityLow() {
    if (CameraDevice* device = currentCameraDevice()) {
        device->setLiveViewQualityLow();
    }
}

void SDKProxy::setLiveViewImageQualityHigh() {
    if (CameraDevice* device = currentCameraDevice()) {
        device->setLiveViewQualityHigh();
    }
}

void SDKProxy::enableLiveViewIfOff() {
    CameraDevice* device = currentCameraDevice();
    if (!device || !device->isConnected()) {
        return;
    }
    const CachedProperty<std::uint16_t> status = device->cacheSnapshot().liveViewStatus;
    if (status.current != 2) {
        device->enableLiveView();
    }
}

std::optional<QString> SDKProxy::unusableSaveFolder() const {
    CameraDevice* device = currentCameraDevice();
    if (!device) {
        return std::nullopt;
    }
    const std::optional<std::string> folder = device->unusableSaveFolder();
    if (!folder) {
        return std::nullopt;
    }
    return QString::fromStdString(*folder);
}

// ---------------------------------------------------------------------------
// Capture sequences

void SDKProxy::cancel() {
    isCancelled = true;
}

bool SDKProxy::focusBracket(std::int32_t count, std::int32_t focusOffset, double delayAfter,
                            bool simulate) {
    if (!currentCameraDevice() || ending()) {
        return false;
    }
    isCancelled = false;
    isCapturing = true;
    const std::uint64_t losses = connectionLosses_.load();
    startBlock([=](SDKProxy& self) {
        self.runFocusBracket(count, focusOffset, delayAfter, simulate, losses);
    });
    return true;
}

void SDKProxy::runFocusBracket(std::int32_t count, std::int32_t focusOffset, double delayAfter,
                               bool simulate, std::uint64_t losses) {
    report([](SDKDelegate& d) { d.onCaptureProgress(0); });
    pause(1.0);
    const bool cancelled = runShots(count, focusOffset, delayAfter, simulate, losses,
                                    [](CameraDevice& device) { device.captureImage(); });
    reportEnd(cancelled);
    isCapturing = false;
}

void SDKProxy::reportEnd(bool cancelled) {
    report([cancelled](SDKDelegate& d) {
        if (cancelled) {
            d.onCaptureCancelled();
        } else {
            d.onCaptureCompleted();
        }
    });
}

bool SDKProxy::runShots(std::int32_t count, std::int32_t focusOffset, double delayAfter,
                        bool simulate, std::uint64_t losses,
                        const std::function<void(CameraDevice&)>& shoot) {
    for (std::int32_t i = 0; i < count; ++i) {
        // Once the background work ends, neither the focus nor the shutter
        // moves again.
        if (ending()) {
            return true;
        }
        report([i](SDKDelegate& d) { d.onCaptureProgress(i); });
        if (focusOffset != 0 && i > 0) {
            if (CameraDevice* device = currentCameraDevice()) {
                device->stepFocus(focusOffset);
            }
            pause(focusDelay.load());
        }
        if (!simulate && !ending()) {
            if (CameraDevice* device = currentCameraDevice()) {
                shoot(*device);
            }
        }
        pause(delayAfter);
        if (stopRequested(losses)) {
            return true;
        }
    }
    return false;
}

bool SDKProxy::exposureBracket(std::int32_t modeIndex, double delayAfter, bool simulate) {
    if (!currentCameraDevice() || ending()) {
        return false;
    }
    isCancelled = false;
    isCapturing = true;
    const std::uint64_t losses = connectionLosses_.load();
    startBlock(
        [=](SDKProxy& self) { self.runExposureBracket(modeIndex, delayAfter, simulate, losses); });
    return true;
}

void SDKProxy::runExposureBracket(std::int32_t modeIndex, double delayAfter, bool simulate,
                                  std::uint64_t losses) {
    if (!simulate && !ending()) {
        if (CameraDevice* device = currentCameraDevice()) {
            device->captureBracket(modeIndex);
        }
    }
    pause(delayAfter);
    // A cancel request is not acted on here; a burst the camera could not
    // finish because it dropped the connection is not reported as done.
    reportEnd(connectionLosses_.load() != losses);
    isCapturing = false;
}

bool SDKProxy::combinedBracket(std::int32_t count, std::int32_t focusOffset, std::int32_t modeIndex,
                               double delayAfter, bool simulate) {
    if (!currentCameraDevice() || ending()) {
        return false;
    }
    isCancelled = false;
    isCapturing = true;
    const std::uint64_t losses = connectionLosses_.load();
    startBlock([=](SDKProxy& self) {
        self.runCombinedBracket(count, focusOffset, modeIndex, delayAfter, simulate, losses);
    });
    return true;
}

void SDKProxy::runCombinedBracket(std::int32_t count, std::int32_t focusOffset,
                                  std::int32_t modeIndex, double delayAfter, bool simulate,
                                  std::uint64_t losses) {
    if (ending()) {
        isCapturing = false;
        return;
    }
    if (CameraDevice* device = currentCameraDevice()) {
        device->setStillCaptureMode(modeIndex);
    }
    pause(1.0);
    // The shutter held for a second lets the camera shoot its whole burst.
    const bool cancelled = runShots(count, focusOffset, delayAfter, simulate, losses,
                                    [](CameraDevice& device) { device.captureLongPress(); });
    pause(1.0);
    // Also when the background work ends: the camera is left shooting
    // single pictures.
    if (CameraDevice* device = currentCameraDevice()) {
        device->resetStillCaptureMode();
    }
    reportEnd(cancelled);
    isCapturing = false;
}

bool SDKProxy::customBracket(const std::vector<std::shared_ptr<QObject>>& steps, bool simulate) {
    log(QString::asprintf("CustomBracket: %ld", long(steps.size())));
    const std::uint64_t losses = connectionLosses_.load();
    return startBlock([steps, simulate, losses](SDKProxy& self) {
        self.runCustomBracket(steps, simulate, losses);
    });
}

namespace {

// What a bulb step and its countdown share.
struct BulbState {
    std::atomic<bool> bulbDone{false};
    std::atomic<std::int32_t> bulbSecondsLeft{0};
};

} // namespace

void SDKProxy::runCustomBracket(const std::vector<std::shared_ptr<QObject>>& steps, bool simulate,
                                std::uint64_t losses) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Once the background work ends, no step writes or shoots again.
        if (ending()) {
            return;
        }
        log(QString::asprintf("  step: %d", int(i)));
        report([i](SDKDelegate& d) { d.onCaptureProgress(std::int32_t(i)); });
        const auto* step = qobject_cast<const CustomStep*>(steps[i].get());
        if (!step) {
            continue;
        }
        log(QString::asprintf("    aperture: %d", int(step->fNumber())));
        log(QString::asprintf("         iso: %d", int(step->iso())));
        setAperture(step->fNumber());
        pause(focusDelay.load());
        if (ending()) {
            return;
        }
        setIso(step->iso());
        pause(focusDelay.load());
        if (ending()) {
            return;
        }

        if (step->isBulb()) {
            log(QStringLiteral("    isBulb: true"));
            log(QStringLiteral("      shutter open"));
            const std::int32_t seconds = step->shutterSpeed();
            auto bulb = std::make_shared<BulbState>();
            bulb->bulbDone = false;
            bulb->bulbSecondsLeft = seconds;
            startBlock([bulb](SDKProxy& self) {
                if (bulb->bulbDone.load()) {
                    return;
                }
                while (bulb->bulbSecondsLeft.load() >= 0 && !self.ending()) {
                    const std::int32_t left = bulb->bulbSecondsLeft.load();
                    self.report([left](SDKDelegate& d) { d.onTimerProgress(left); });
                    self.pause(1.0);
                    bulb->bulbSecondsLeft.fetch_sub(1);
                    if (bulb->bulbDone.load()) {
                        return;
                    }
                }
            });
            CameraDevice* device = simulate ? nullptr : currentCameraDevice();
            if (device) {
                // Ends early, with the shutter released, when the
                // background work ends.
                device->captureBulb(seconds);
            } else {
                // Simulated, or no camera to press: the step still lasts its seconds.
                pause(double(seconds));
            }
            pause(1.0);
            bulb->bulbDone = true;
            log(QStringLiteral("      shutter closed"));
        } else {
            log(QStringLiteral("    isBulb: false"));
            setShutterSpeed(step->shutterSpeed());
            pause(focusDelay.load());
            if (!simulate && !ending()) {
                if (CameraDevice* device = currentCameraDevice()) {
                    device->captureImage();
                }
            }
        }

        pause(captureDelay.load());
        if (stopRequested(losses)) {
            reportEnd(true);
            return;
        }
    }
    reportEnd(false);
}

void SDKProxy::rackFocus(std::int32_t step) {
    startBlock([step](SDKProxy&) {
        if (CameraDevice* device = currentCameraDevice()) {
            device->stepFocus(step);
        }
    });
}

void SDKProxy::setMagnification(std::int32_t ratioIndex, std::int32_t dx, std::int32_t dy) {
    startBlock([=](SDKProxy&) {
        if (CameraDevice* device = currentCameraDevice()) {
            device->setFocusMagnifier(ratioIndex, dx, dy);
        }
    });
}

} // namespace cli
