#include "device/SDKProxy.h"

#include "device/CameraDevice.h"
#include "device/FrameDecoder.h"
#include "device/SdkErrors.h"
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

// The device objects and the latest camera list. A scan makes a new device
// object and releases the earlier ones that no camera connection needs any
// more and no thread can still be using (see releasableDevices). The state
// itself is never destroyed, so nothing calls into the SDK while the
// process exits.
struct BridgeState {
    std::mutex mutex;
    std::atomic<CameraDevice*> current{nullptr};
    std::atomic<SCRSDK::CameraObjectInfoList*> list{nullptr};
    // The current device object and the earlier ones not released yet.
    std::vector<std::unique_ptr<CameraDevice>> devices;
    // The clocks the devices pause on, kept as long as the devices.
    std::vector<std::shared_ptr<platform::Clock>> clocks;
    // Threads that may hold a device object's address now (DeviceUse).
    int users = 0;
};

BridgeState& bridgeState() {
    static BridgeState* state = new BridgeState;
    return *state;
}

// DeviceUse scopes open on this thread.
thread_local int threadDeviceUses = 0;

// Keeps the earlier device objects alive while it lasts: a thread that reads
// currentCameraDevice() and works with the device holds one, the bridge's
// blocks for their whole body and the bridge's calls on the caller's thread
// for the call. A device that has stopped being current is released only
// when no other thread holds one.
class DeviceUse {
public:
    DeviceUse() {
        BridgeState& state = bridgeState();
        std::lock_guard lock(state.mutex);
        ++state.users;
        ++threadDeviceUses;
    }
    ~DeviceUse() {
        BridgeState& state = bridgeState();
        std::lock_guard lock(state.mutex);
        --state.users;
        --threadDeviceUses;
    }
    DeviceUse(const DeviceUse&) = delete;
    DeviceUse& operator=(const DeviceUse&) = delete;
};

// Takes out of the bridge's keeping the earlier device objects that can go:
// not current, their camera neither connected nor with a connection or a
// disconnection waiting for its report, and no other thread in the middle
// of work that may hold their address (a later scan releases those left).
// The caller destroys them without the lock: a device releases its SDK
// handle, which waits for a notification under way.
std::vector<std::unique_ptr<CameraDevice>> releasableDevices(BridgeState& state) {
    std::vector<std::unique_ptr<CameraDevice>> released;
    if (state.users - threadDeviceUses > 0) {
        return released;
    }
    const CameraDevice* current = state.current.load();
    for (auto it = state.devices.begin(); it != state.devices.end();) {
        if (it->get() != current && (*it)->isIdle()) {
            released.push_back(std::move(*it));
            it = state.devices.erase(it);
        } else {
            ++it;
        }
    }
    return released;
}

// Keeps the list of the latest enumeration; answers the earlier one, for
// the caller to release.
SCRSDK::CameraObjectInfoList* keepCameraList(SCRSDK::CameraObjectInfoList* list) {
    return bridgeState().list.exchange(list);
}

// Makes `device` the current device object (`device` null keeps the current
// one); answers the earlier ones that can go (releasableDevices).
std::vector<std::unique_ptr<CameraDevice>>
keepCameraDevice(std::unique_ptr<CameraDevice> device, std::shared_ptr<platform::Clock> clock) {
    BridgeState& state = bridgeState();
    std::lock_guard lock(state.mutex);
    if (device) {
        state.current.store(device.get());
        state.devices.push_back(std::move(device));
        if (std::find(state.clocks.begin(), state.clocks.end(), clock) == state.clocks.end()) {
            state.clocks.push_back(std::move(clock));
        }
    }
    return releasableDevices(state);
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
    std::vector<std::shared_ptr<platform::Clock>> clocks;
    SCRSDK::CameraObjectInfoList* list = nullptr;
    {
        std::lock_guard lock(state.mutex);
        state.current.store(nullptr);
        list = state.list.exchange(nullptr);
        devices.swap(state.devices);
        clocks.swap(state.clocks);
    }
    devices.clear();
    clocks.clear();
    if (list) {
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
    return startBlock(std::move(body), nullptr, nullptr);
}

bool SDKProxy::startBlock(std::function<void(SDKProxy&)> body, const std::function<void()>& onStart,
                          std::function<void(SDKProxy&)> onSkip) {
    {
        std::lock_guard lock(blocksMutex_);
        if (ending_.load()) {
            return false;
        }
        ++runningBlocks_;
        // Under the lock: the background work cannot begin to end between
        // the check and this.
        if (onStart) {
            onStart();
        }
    }
    std::shared_ptr<SDKProxy> keepAlive = shared_from_this();
    clock_.async([keepAlive, self = this, body = std::move(body), onSkip = std::move(onSkip)] {
        // Counted as ended also when the body throws.
        struct EndGuard {
            SDKProxy& proxy;
            ~EndGuard() { proxy.blockEnded(); }
        } guard{*self};
        if (!self->ending()) {
            const DeviceUse use;
            body(*self);
        } else if (onSkip) {
            onSkip(*self);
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
    wakeLiveView();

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
    return isCapturing_.load() ? captureLiveViewRefresh() : defaultLiveViewRefresh();
}

// ---------------------------------------------------------------------------
// Start-up and release

std::optional<QString> SDKProxy::initialiseSDK() {
    log(QStringLiteral("Initialize Remote SDK. Start.\n"));
    captureDelay_ = 0.5;
    focusDelay_ = 1.0;
    isCancelled_ = false;
    isCapturing_ = false;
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
    if (SCRSDK::CameraObjectInfoList* earlier = keepCameraList(list)) {
        earlier->Release();
    }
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

    setCameraName(count > 0 ? names.front() : std::nullopt);
    if (d) {
        d->setMessage(text);
    }

    std::unique_ptr<CameraDevice> device;
    if (count >= 1) {
        if (const SCRSDK::CameraObjectInfo* first = list->GetCameraObjectInfo(0)) {
            device = std::make_unique<CameraDevice>(first);
            device->setClock(*pauses_);
            device->setConnectionLostHandler([weak = weak_from_this(), raw = device.get()] {
                if (const std::shared_ptr<SDKProxy> self = weak.lock()) {
                    self->connectionLost(raw);
                }
            });
            device->setPictureHandler(
                [weak = weak_from_this(), raw = device.get()](const PictureReport& report) {
                    if (const std::shared_ptr<SDKProxy> self = weak.lock()) {
                        self->pictureReported(raw, report);
                    }
                });
        }
    }
    // The device objects of earlier scans that no connection needs any more
    // are released here, their SDK handles with them.
    keepCameraDevice(std::move(device), pauses_).clear();

    if (d) {
        d->setCamera(cameraName());
    }
    log(QString::asprintf("Enumerating Cameras. Completed %d found.\n", int(count)));
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Connection

bool SDKProxy::isConnected() const {
    const DeviceUse use;
    const CameraDevice* device = currentCameraDevice();
    return device && device->isConnectionOpen();
}

bool SDKProxy::canConnect() const {
    const DeviceUse use;
    const CameraDevice* device = currentCameraDevice();
    return device && device->canConnect();
}

void SDKProxy::connect() {
    const DeviceUse use;
    CameraDevice* device = currentCameraDevice();
    if (!device) {
        return;
    }
    bool connected = false;
    // A connection whose end the camera has yet to report is over. The
    // connection is read once: its facts change on the camera's threads.
    if (device->connectionPhase() == CameraConnection::Phase::connected) {
        log(QStringLiteral("Camera already connected!"));
        connected = true;
    } else if (device->connect(0)) {
        log(QStringLiteral("Camera connected!"));
        connected = true;
    }

    const auto d = delegate();
    if (connected) {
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
    const DeviceUse use;
    CameraDevice* device = currentCameraDevice();
    if (!device) {
        return;
    }
    const auto d = delegate();
    // Nothing to disconnect: the reports are the same, the log says so.
    const bool disconnecting = device->connectionPhase() != CameraConnection::Phase::idle;
    if (disconnecting && !device->disconnect()) {
        if (d) {
            reportDisconnection(*d, false, Disconnection::made);
        }
        return;
    }
    wakeLiveView();
    if (device->isDisconnectDeferred()) {
        // The camera has not reported the connection yet; the device
        // disconnects it once it does, and the report waits for that. Once
        // the background work ends, the shutdown waits for it itself
        // (waitForDisconnection).
        const bool started = startBlock([device](SDKProxy& self) {
            self.awaitDeferredDisconnect(self.pauseClock(), disconnectionWait);
            // Failed when the camera refused the disconnect; still to be
            // made when the camera has not reported the connection yet.
            const CameraConnection::Phase phase = device->connectionPhase();
            const bool result = phase != CameraConnection::Phase::connected;
            const Disconnection how = phase == CameraConnection::Phase::pendingThenDisconnect
                                          ? Disconnection::deferred
                                          : Disconnection::made;
            self.report([&self, result, how](SDKDelegate& delegate) {
                self.reportDisconnection(delegate, result, how);
            });
        });
        if (started) {
            return;
        }
    }
    const Disconnection how = disconnecting ? Disconnection::made : Disconnection::noneConnected;
    if (d) {
        reportDisconnection(*d, true, how);
    } else {
        logDisconnection(how);
    }
}

void SDKProxy::reportDisconnection(SDKDelegate& d, bool result, Disconnection how) {
    if (!result) {
        d.onDisconnect(QStringLiteral("Disconnected from ") + cameraNameText() +
                           QStringLiteral(" failed."),
                       false);
        return;
    }
    logDisconnection(how);
    d.onDisconnect(QStringLiteral("Disconnected from ") + cameraNameText(), true);
}

void SDKProxy::logDisconnection(Disconnection how) {
    switch (how) {
    case Disconnection::made:
        log(QStringLiteral("Camera disconnected!"));
        break;
    case Disconnection::noneConnected:
        log(QStringLiteral("Camera not connected: nothing to disconnect."));
        break;
    case Disconnection::deferred:
        break; // the wait for the camera has said so
    }
}

bool SDKProxy::waitForDisconnection(double maxSeconds) {
    const DeviceUse use;
    return awaitDeferredDisconnect(clock_, maxSeconds);
}

bool SDKProxy::awaitDeferredDisconnect(platform::Clock& clock, double maxSeconds) {
    // Often enough for the report to follow the camera closely.
    constexpr double poll = 0.05;
    const double end = clock.now() + platform::Clock::pauseLength(maxSeconds);
    for (;;) {
        const CameraDevice* device = currentCameraDevice();
        if (!device || !device->isDisconnectDeferred()) {
            return true;
        }
        if (clock.isInterrupted()) {
            return false;
        }
        if (clock.now() >= end) {
            log(QStringLiteral("Camera has not reported the connection after ") +
                QString::number(maxSeconds) + QStringLiteral(" s.\n"));
            return false;
        }
        clock.sleep(poll);
    }
}

void SDKProxy::connectionLost(CameraDevice* device) {
    // Only the device the bridge works with. The device calls this once
    // per connection it had open that the camera ended by itself.
    if (device != currentCameraDevice()) {
        return;
    }
    log(QStringLiteral("Camera connection lost!"));
    wakeLiveView();
    if (const auto d = delegate()) {
        d->onConnectionLost(QStringLiteral("Lost connection to ") + cameraNameText());
    }
    // Sequences on that device stop at once, whoever connected it; the loss
    // is reported before their end.
    connectionLosses_.fetch_add(1);
    wakeRuns(true);
}

void SDKProxy::pictureReported(CameraDevice* device, const PictureReport& reported) {
    if (device != currentCameraDevice()) {
        return;
    }
    PictureStorage picture;
    picture.stored = reported.stored;
    if (!reported.stored) {
        picture.storageFull = reported.error == std::uint32_t(SCRSDK::CrError_File_StorageFull);
        picture.reason = sdkErrorMessage(reported.error);
    }
    report([&picture](SDKDelegate& d) { d.onPictureStorage(picture); });
}

bool SDKProxy::stopRequested(std::uint64_t losses) {
    const bool cancelled = isCancelled_.exchange(false);
    return cancelled || connectionLosses_.load() != losses || ending();
}

// ---------------------------------------------------------------------------
// Live view

void SDKProxy::getLiveView() {
    auto wake = std::make_shared<platform::SleepInterruption>();
    std::uint64_t run = 0;
    {
        std::lock_guard lock(liveViewMutex_);
        run = liveViewRuns_.load() + 1;
        liveViewRuns_ = run;
        // The loop of the earlier connection ends at once.
        if (liveViewWake_) {
            liveViewWake_->raise();
        }
        liveViewWake_ = wake;
    }
    startBlock([run, wake](SDKProxy& self) { self.liveViewLoop(run, *wake); });
}

void SDKProxy::wakeLiveView() {
    std::lock_guard lock(liveViewMutex_);
    if (liveViewWake_) {
        liveViewWake_->raise();
    }
}

bool SDKProxy::liveViewGoesOn(std::uint64_t run) const {
    return isConnected() && liveViewRuns_.load() == run && !ending();
}

void SDKProxy::liveViewLoop(std::uint64_t run, platform::SleepInterruption& wake) {
    if (CameraDevice* device = currentCameraDevice()) {
        device->enableLiveView();
        clock_.interruptibleSleep(0.5, wake);
    }
    while (liveViewGoesOn(run)) {
        const auto d = delegate();
        if (!d || !d->isShowLiveView()) {
            return;
        }
        {
            CameraDevice* device = currentCameraDevice();
            if (liveViewGoesOn(run) && device && device->isConnected()) {
                if (std::optional<QByteArray> bytes = device->fetchLiveViewImage()) {
                    const QImage image = decodeLiveViewFrame(*bytes);
                    report([&image](SDKDelegate& delegate) {
                        delegate.onLiveViewImageChanged(image);
                    });
                }
            }
        }
        clock_.interruptibleSleep(liveViewRefresh(), wake);
    }
}

// ---------------------------------------------------------------------------
// Value lists and settings

std::optional<QVariantMap> SDKProxy::exposureValuesPossible() {
    const DeviceUse use;
    CameraDevice* device = currentCameraDevice();
    if (!device) {
        return std::nullopt;
    }
    return device->exposureValues();
}

std::optional<QVariantMap> SDKProxy::stillCaptureModeValuesPossible() {
    const DeviceUse use;
    CameraDevice* device = currentCameraDevice();
    if (!device) {
        return std::nullopt;
    }
    return device->stillCaptureModeValues();
}

void SDKProxy::setAperture(std::int32_t index) {
    const DeviceUse use;
    if (CameraDevice* device = currentCameraDevice()) {
        device->setApertureIndex(index);
    }
}

void SDKProxy::setIso(std::int32_t index) {
    const DeviceUse use;
    if (CameraDevice* device = currentCameraDevice()) {
        device->setIsoIndex(index);
    }
}

void SDKProxy::setShutterSpeed(std::int32_t index) {
    const DeviceUse use;
    if (CameraDevice* device = currentCameraDevice()) {
        device->setShutterSpeedIndex(index);
    }
}

void SDKProxy::setLiveViewImageQualityLow() {
    const DeviceUse use;
    if (CameraDevice* device = currentCameraDevice()) {
        device->setLiveViewQualityLow();
    }
}

void SDKProxy::setLiveViewImageQualityHigh() {
    const DeviceUse use;
    if (CameraDevice* device = currentCameraDevice()) {
        device->setLiveViewQualityHigh();
    }
}

void SDKProxy::enableLiveViewIfOff() {
    const DeviceUse use;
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
    const DeviceUse use;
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

bool SDKProxy::hasRoomForPictures() const {
    const DeviceUse use;
    const CameraDevice* device = currentCameraDevice();
    return device && device->hasRoomForPictures();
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
