#include "device/SDKProxy.h"

#include "device/CameraDevice.h"
#include "device/CustomStep.h"
#include "device/FrameDecoder.h"
#include "device/SdkErrors.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/PauseSchedule.h"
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

    canConnect = true;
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

void SDKProxy::connect() {
    const DeviceUse use;
    CameraDevice* device = currentCameraDevice();
    if (!device) {
        return;
    }
    bool connected = false;
    // A connection whose end the camera has yet to report is over.
    if (device->isConnected() && !device->isDisconnecting()) {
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
    const DeviceUse use;
    CameraDevice* device = currentCameraDevice();
    if (!device) {
        return;
    }
    const auto d = delegate();
    // Nothing to disconnect: the reports are the same, the log says so.
    const bool disconnecting = device->isConnected() || device->isConnectionPending();
    if (disconnecting && !device->disconnect()) {
        if (d) {
            reportDisconnection(*d, false, Disconnection::made);
        }
        return;
    }
    isConnected = false;
    canConnect = true;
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
            const bool result = !device->isConnected() || device->isDisconnecting();
            const Disconnection how =
                device->isDisconnectDeferred() ? Disconnection::deferred : Disconnection::made;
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
    // Only the device the bridge works with.
    if (device != currentCameraDevice()) {
        return;
    }
    if (isConnected.exchange(false)) {
        log(QStringLiteral("Camera connection lost!"));
        canConnect = true;
        wakeLiveView();
        if (const auto d = delegate()) {
            d->onConnectionLost(QStringLiteral("Lost connection to ") + cameraNameText());
        }
    }
    // Sequences on that device stop at once, whoever connected it; the loss
    // is reported before their end.
    connectionLosses_.fetch_add(1);
    wakeRuns(true);
}

bool SDKProxy::stopRequested(std::uint64_t losses) {
    const bool cancelled = isCancelled.exchange(false);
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
    return isConnected.load() && liveViewRuns_.load() == run && !ending();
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

// ---------------------------------------------------------------------------
// Capture sequences

// One running capture sequence: its pauses, which end against deadlines
// counted from its start, what ends its waits and holds early, the record
// of the pictures it meant to take and did not get, and the loops of shots
// and program steps.
//
// Pictures are counted as the files are: a press of a bracket burst counts
// as many pictures as the drive mode takes per press.
class SDKProxy::Run {
public:
    using Command =
        std::function<ShotResult(CameraDevice&, const StopTest&, platform::SleepInterruption*)>;

    // `cancellable`: a cancel request ends the device's waits and a bulb
    // exposure.
    Run(SDKProxy& proxy, std::uint64_t losses, bool cancellable)
        : proxy_(proxy), pauses_(static_cast<platform::Clock&>(*proxy.pauses_)), schedule_(pauses_),
          losses_(losses), cancellable_(cancellable), device_(currentCameraDevice()) {
        if (device_) {
            device_->beginPictureCount();
        }
        {
            std::lock_guard lock(proxy_.runsMutex_);
            proxy_.runs_.push_back(this);
        }
        // Lost before this run could hear of it.
        if (proxy_.connectionLosses_.load() != losses_) {
            connectionLost();
        }
    }
    ~Run() {
        std::lock_guard lock(proxy_.runsMutex_);
        std::erase(proxy_.runs_, this);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Called by the bridge (any thread, under its runs lock).
    void cancelRequested() {
        if (cancellable_) {
            stopHold_.raise();
        }
    }
    // The run's pauses, holds and waits end at once: the camera is gone.
    void connectionLost() {
        lostHold_.raise();
        stopHold_.raise();
        pauses_.interrupt();
    }

    void pause(double seconds) { schedule_.pause(seconds); }
    void elapse(double seconds) { schedule_.elapse(seconds); }

    // Ends the device's waits: the background work ending, the connection
    // lost, and (when cancellable) a cancel request, which stays set for
    // the sequence's own cancel test.
    StopTest stopTest() const {
        return [this] { return lost() || (cancellable_ && proxy_.isCancelled.load()); };
    }

    // The shots of a focus or combined bracket: progress, focus step, shot,
    // pause, cancel test. True when the run was stopped (cancel request,
    // connection lost, background work ending). `pictures`: per press.
    bool runShots(std::int32_t count, std::int32_t focusOffset, double delayAfter, bool simulate,
                  std::int32_t pictures, const Command& command) {
        for (std::int32_t i = 0; i < count; ++i) {
            // Once the background work ends, neither the focus nor the
            // shutter moves again.
            if (proxy_.ending()) {
                return true;
            }
            proxy_.report([i](SDKDelegate& d) { d.onCaptureProgress(i); });
            bool focused = true;
            if (focusOffset != 0 && i > 0) {
                focused = stepFocus(focusOffset, simulate);
                pause(proxy_.focusDelay.load());
            }
            if (!focused) {
                // Not the position the shot is for.
                miss(pictures, &ShotsNotTaken::focusRefused);
            } else if (simulate) {
                missed_.shots += pictures;
            } else if (!proxy_.ending()) {
                shoot(command, pictures);
            }
            pause(delayAfter);
            if (proxy_.stopRequested(losses_)) {
                return true;
            }
        }
        return false;
    }

    // The steps of a program: progress, step, pause, cancel test. True when
    // the run was stopped.
    bool runSteps(const std::vector<std::shared_ptr<QObject>>& steps, bool simulate) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // Once the background work ends, no step writes or shoots again.
            if (proxy_.ending()) {
                return true;
            }
            log(QString::asprintf("  step: %d", int(i)));
            proxy_.report([i](SDKDelegate& d) { d.onCaptureProgress(std::int32_t(i)); });
            const auto* step = qobject_cast<const CustomStep*>(steps[i].get());
            if (!step) {
                continue;
            }
            runStep(*step, simulate);
            if (proxy_.ending()) {
                return true;
            }
            pause(proxy_.captureDelay.load());
            if (proxy_.stopRequested(losses_)) {
                return true;
            }
        }
        return false;
    }

    // One press with the device's command, when a device object exists;
    // `pictures` it takes unless the command tells. A lost connection ends
    // the shutter's hold.
    void shoot(const Command& command, std::int32_t pictures) {
        if (CameraDevice* device = currentCameraDevice()) {
            record(command(*device, stopTest(), &lostHold_), pictures);
        }
    }

    // Sends onShotsNotTaken when a picture was not taken or not stored, or
    // (`stopped` false, or the connection lost) did not reach this computer.
    // A run that ends normally first waits until the camera has reported
    // the picture of every press it took, when pictures come to this
    // computer at all. A cancelled run does not wait: the pictures still to
    // come are left to the camera (and out of the next run's count).
    void reportShots(bool stopped) {
        if (!device_) {
            return;
        }
        const bool pictures = !device_->unusableSaveFolder();
        const bool wait = !stopped && pictures && expected_ > 0;
        if (wait) {
            elapse(device_->waitForPictures(expected_, stopTest()));
        }
        const PictureCount counted = device_->picturesCounted();
        ShotsNotTaken missed = missed_;
        missed.notStored = clamped(counted.notStored);
        if (pictures && (wait || lost())) {
            missed.notReceived =
                clamped(expected_ > counted.total() ? expected_ - counted.total() : 0);
        }
        if (missed.count() == 0 && missed.stopped == 0) {
            return;
        }
        if (missed.notStored > 0) {
            missed.notStoredReason = storageErrorText(device_->lastStorageError());
        }
        proxy_.report([&missed](SDKDelegate& d) { d.onShotsNotTaken(missed); });
    }

private:
    // What a bulb step and its countdown share.
    struct BulbState {
        explicit BulbState(platform::Clock& clock) : ticks(clock) {}
        std::atomic<bool> bulbDone{false};
        std::atomic<std::int32_t> bulbSecondsLeft{0};
        // The exposure ended early: the countdown says 0 and ends at once.
        std::atomic<bool> cut{false};
        platform::InterruptibleClock ticks;
    };

    static std::int32_t clamped(std::uint64_t value) {
        return std::int32_t(std::min<std::uint64_t>(value, INT32_MAX));
    }

    static QString storageErrorText(std::uint32_t code) {
        const auto message = sdkErrorMessages.find(std::int32_t(code));
        return message != sdkErrorMessages.end()
                   ? QString::fromStdString(message->second)
                   : QStringLiteral("error 0x") + QString::number(code, 16);
    }

    // The connection was lost since the run started, or the background
    // work is ending.
    bool lost() const { return proxy_.ending() || proxy_.connectionLosses_.load() != losses_; }

    // `pictures` not taken for the reason, unless the run is being stopped:
    // then the shot is counted as stopped (it belongs to what the capture
    // has left).
    void miss(std::int32_t pictures, std::int32_t ShotsNotTaken::*reason) {
        if (stopTest()()) {
            ++missed_.stopped;
            return;
        }
        missed_.*reason += pictures;
        missed_.shots += pictures;
    }

    // The device's answer for one press; its pauses and waits move the
    // deadlines on.
    void record(const ShotResult& shot, std::int32_t pictures) {
        elapse(shot.paused + shot.waited);
        if (shot.pictures > 0) {
            pictures = shot.pictures;
        }
        switch (shot.outcome) {
        case ShotOutcome::taken:
            expected_ += std::uint64_t(pictures);
            if (device_) {
                device_->expectPictures(std::uint64_t(pictures));
            }
            missed_.shots += pictures;
            break;
        case ShotOutcome::busy:
            miss(pictures, &ShotsNotTaken::busy);
            break;
        case ShotOutcome::refused:
            miss(pictures, &ShotsNotTaken::refused);
            break;
        case ShotOutcome::notSet:
            miss(pictures, &ShotsNotTaken::notSet);
            break;
        case ShotOutcome::stopped:
            ++missed_.stopped; // cancelled or closing: left, not missed
            break;
        }
    }

    // A focus step, once the camera no longer exposes the previous shot
    // (a cancel request does not end that wait: the shot after the step is
    // still taken). False when the camera refused it.
    bool stepFocus(std::int32_t offset, bool simulate) {
        CameraDevice* device = currentCameraDevice();
        if (!device) {
            return true;
        }
        if (!simulate) {
            elapse(device->waitForExposureEnd([this] { return lost(); }));
        }
        return device->stepFocus(offset) == 0;
    }

    void runStep(const CustomStep& step, bool simulate) {
        log(QString::asprintf("    aperture: %d", int(step.fNumber())));
        log(QString::asprintf("         iso: %d", int(step.iso())));
        const ValueWrite aperture = write(&CameraDevice::setApertureIndex, step.fNumber());
        pause(proxy_.focusDelay.load());
        if (proxy_.ending()) {
            return;
        }
        const ValueWrite iso = write(&CameraDevice::setIsoIndex, step.iso());
        pause(proxy_.focusDelay.load());
        if (proxy_.ending()) {
            return;
        }
        // A shot only at the exposure the step asks for: once the camera
        // reports every value written, after the pauses or a little later.
        const auto settled = [&](CameraDevice& camera, const ValueWrite& shutter) {
            const ShotResult settle =
                camera.waitForValues({{DevicePropertyCode::fNumber, aperture},
                                      {DevicePropertyCode::isoSensitivity, iso},
                                      {DevicePropertyCode::shutterSpeed, shutter}},
                                     stopTest());
            if (settle.outcome == ShotOutcome::taken) {
                elapse(settle.waited);
                return true;
            }
            record(settle, 1);
            return false;
        };
        if (step.isBulb()) {
            log(QStringLiteral("    isBulb: true"));
            log(QStringLiteral("      shutter open"));
            runBulb(step.shutterSpeed(), simulate, settled);
            log(QStringLiteral("      shutter closed"));
            return;
        }
        log(QStringLiteral("    isBulb: false"));
        const ValueWrite shutter = write(&CameraDevice::setShutterSpeedIndex, step.shutterSpeed());
        pause(proxy_.focusDelay.load());
        CameraDevice* device = currentCameraDevice();
        if (simulate) {
            missed_.shots += 1;
        } else if (!proxy_.ending() && device && settled(*device, shutter)) {
            record(device->captureImage(stopTest(), &lostHold_), 1);
        }
    }

    // A bulb exposure of `seconds`, and the second after it. The countdown
    // runs from the press; a cancel request or a lost connection ends the
    // exposure (and the countdown) at once.
    template <typename Settled> void runBulb(std::int32_t seconds, bool simulate, Settled settled) {
        auto bulb = std::make_shared<BulbState>(*proxy_.pauses_);
        bulb->bulbSecondsLeft = seconds;
        const auto countDown = [this, bulb] {
            proxy_.startBlock([bulb](SDKProxy& self) { countDownBulb(self, *bulb); });
        };
        CameraDevice* device = simulate ? nullptr : currentCameraDevice();
        if (device) {
            if (settled(*device, ValueWrite{})) {
                record(device->captureBulb(seconds, stopTest(), &stopHold_, countDown), 1);
            }
        } else {
            // Simulated, or no camera to press: the step still lasts its seconds.
            countDown();
            const double start = pauses_.now();
            const bool whole = pauses_.interruptibleSleep(double(seconds), stopHold_);
            elapse(whole ? double(seconds) : pauses_.now() - start);
            if (simulate) {
                missed_.shots += 1;
            }
        }
        if (stopHold_.isRaised()) {
            bulb->cut = true;
            bulb->ticks.interrupt();
        }
        pause(1.0);
        bulb->bulbDone = true;
    }

    // The bulb countdown block: the seconds left, once a second, down to 0.
    static void countDownBulb(SDKProxy& self, BulbState& bulb) {
        platform::PauseSchedule ticks(bulb.ticks);
        bool counting = false;
        while (!self.ending() && !bulb.bulbDone.load()) {
            if (bulb.cut.load()) {
                if (counting) {
                    self.report([](SDKDelegate& d) { d.onTimerProgress(0); });
                }
                return;
            }
            const std::int32_t left = bulb.bulbSecondsLeft.load();
            if (left < 0) {
                return;
            }
            self.report([left](SDKDelegate& d) { d.onTimerProgress(left); });
            counting = left > 0;
            ticks.pause(1.0);
            bulb.bulbSecondsLeft.fetch_sub(1);
        }
    }

    // Writes the value at `position` of a list, when a device object exists.
    ValueWrite write(ValueWrite (CameraDevice::*set)(std::int32_t), std::int32_t position) {
        CameraDevice* device = currentCameraDevice();
        return device ? (device->*set)(position) : ValueWrite{};
    }

    SDKProxy& proxy_;
    // The pauses of the run: the bridge's, also ended when the connection is lost.
    platform::InterruptibleClock pauses_;
    platform::PauseSchedule schedule_;
    const std::uint64_t losses_;
    const bool cancellable_;
    // End a hold of the shutter at once: a lost connection; and a cancel
    // request (bulb exposures of a cancellable run).
    platform::SleepInterruption lostHold_;
    platform::SleepInterruption stopHold_;
    // The device the sequence started with, and the pictures of the
    // presses it took.
    CameraDevice* const device_;
    std::uint64_t expected_ = 0;
    ShotsNotTaken missed_;
};

void SDKProxy::wakeRuns(bool lost) {
    std::lock_guard lock(runsMutex_);
    for (Run* run : runs_) {
        if (lost) {
            run->connectionLost();
        } else {
            run->cancelRequested();
        }
    }
}

void SDKProxy::cancel() {
    // The exposure bracket's burst cannot be cancelled: a request made
    // during it would only be left for the next capture.
    if (cancellable_.load()) {
        isCancelled = true;
        wakeRuns(false);
    }
}

bool SDKProxy::startCapture(Kind kind, std::function<void(SDKProxy&)> run) {
    const bool capturing = kind != Kind::program;
    return startBlock(
        std::move(run),
        [this, kind, capturing] {
            // A cancel request from before is not this capture's.
            isCancelled = false;
            cancellable_ = kind != Kind::exposure;
            if (capturing) {
                isCapturing = true;
            }
        },
        [capturing](SDKProxy& self) {
            if (capturing) {
                self.isCapturing = false;
            }
        });
}

bool SDKProxy::focusBracket(std::int32_t count, std::int32_t focusOffset, double delayAfter,
                            bool simulate) {
    if (!currentCameraDevice()) {
        return false;
    }
    const std::uint64_t losses = connectionLosses_.load();
    return startCapture(Kind::focus, [=](SDKProxy& self) {
        self.runFocusBracket(count, focusOffset, delayAfter, simulate, losses);
    });
}

void SDKProxy::runFocusBracket(std::int32_t count, std::int32_t focusOffset, double delayAfter,
                               bool simulate, std::uint64_t losses) {
    Run run(*this, losses, true);
    report([](SDKDelegate& d) { d.onCaptureProgress(0); });
    run.pause(1.0);
    const bool cancelled = run.runShots(
        count, focusOffset, delayAfter, simulate, 1,
        [](CameraDevice& device, const StopTest& stop, platform::SleepInterruption* wake) {
            return device.captureImage(stop, wake);
        });
    run.reportShots(cancelled);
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

bool SDKProxy::exposureBracket(std::int32_t modeIndex, double delayAfter, bool simulate) {
    if (!currentCameraDevice()) {
        return false;
    }
    const std::uint64_t losses = connectionLosses_.load();
    return startCapture(Kind::exposure, [=](SDKProxy& self) {
        self.runExposureBracket(modeIndex, delayAfter, simulate, losses);
    });
}

void SDKProxy::runExposureBracket(std::int32_t modeIndex, double delayAfter, bool simulate,
                                  std::uint64_t losses) {
    // A cancel request is not acted on here.
    Run run(*this, losses, false);
    if (!simulate && !ending()) {
        run.shoot(
            [modeIndex](CameraDevice& device, const StopTest& stop,
                        platform::SleepInterruption* wake) {
                return device.captureBracket(modeIndex, stop, wake);
            },
            1);
    }
    run.pause(delayAfter);
    // A burst the camera could not finish because it dropped the connection
    // is not reported as done.
    const bool lost = connectionLosses_.load() != losses;
    run.reportShots(lost);
    reportEnd(lost);
    isCapturing = false;
}

bool SDKProxy::combinedBracket(std::int32_t count, std::int32_t focusOffset, std::int32_t modeIndex,
                               double delayAfter, bool simulate) {
    if (!currentCameraDevice()) {
        return false;
    }
    const std::uint64_t losses = connectionLosses_.load();
    return startCapture(Kind::combined, [=](SDKProxy& self) {
        self.runCombinedBracket(count, focusOffset, modeIndex, delayAfter, simulate, losses);
    });
}

void SDKProxy::runCombinedBracket(std::int32_t count, std::int32_t focusOffset,
                                  std::int32_t modeIndex, double delayAfter, bool simulate,
                                  std::uint64_t losses) {
    if (ending()) {
        isCapturing = false;
        return;
    }
    Run run(*this, losses, true);
    std::int32_t pictures = 1;
    if (CameraDevice* device = currentCameraDevice()) {
        device->setStillCaptureMode(modeIndex);
        pictures = device->picturesPerPress(modeIndex);
    }
    run.pause(1.0);
    // The shutter held for a second lets the camera shoot its whole burst.
    const bool cancelled = run.runShots(
        count, focusOffset, delayAfter, simulate, pictures,
        [](CameraDevice& device, const StopTest& stop, platform::SleepInterruption* wake) {
            return device.captureLongPress(stop, wake);
        });
    run.pause(1.0);
    // Also when the background work ends: the camera is left shooting
    // single pictures.
    if (CameraDevice* device = currentCameraDevice()) {
        device->resetStillCaptureMode();
    }
    run.reportShots(cancelled);
    reportEnd(cancelled);
    isCapturing = false;
}

bool SDKProxy::customBracket(const std::vector<std::shared_ptr<QObject>>& steps, bool simulate,
                             const ExposurePositions& restore) {
    log(QString::asprintf("CustomBracket: %ld", long(steps.size())));
    const std::uint64_t losses = connectionLosses_.load();
    return startCapture(Kind::program, [steps, simulate, restore, losses](SDKProxy& self) {
        self.runCustomBracket(steps, simulate, restore, losses);
    });
}

void SDKProxy::runCustomBracket(const std::vector<std::shared_ptr<QObject>>& steps, bool simulate,
                                const ExposurePositions& restore, std::uint64_t losses) {
    Run run(*this, losses, true);
    const bool cancelled = run.runSteps(steps, simulate);
    // However the program ends, the camera gets back the exposure asked
    // for, before the end is reported.
    restoreExposure(restore);
    run.reportShots(cancelled);
    reportEnd(cancelled);
}

void SDKProxy::restoreExposure(const ExposurePositions& restore) {
    CameraDevice* device = currentCameraDevice();
    if (!device) {
        return;
    }
    const auto write = [device](const std::optional<std::int32_t>& position,
                                ValueWrite (CameraDevice::*set)(std::int32_t)) {
        return position ? (device->*set)(*position) : ValueWrite{};
    };
    const ValueWrite shutter = write(restore.shutterSpeed, &CameraDevice::setShutterSpeedIndex);
    const ValueWrite aperture = write(restore.aperture, &CameraDevice::setApertureIndex);
    const ValueWrite iso = write(restore.iso, &CameraDevice::setIsoIndex);
    device->waitForValues({{DevicePropertyCode::shutterSpeed, shutter},
                           {DevicePropertyCode::fNumber, aperture},
                           {DevicePropertyCode::isoSensitivity, iso}},
                          [this] { return ending(); });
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
