// The one observable model of the tethered camera.
//
// It owns the bridge (`sdk`), the program store and the live-view image
// model, keeps the capture settings that persist in the user-defaults store
// and publishes everything the main window shows or binds. The behaviour
// lives in four parts:
// - connection: the state machine and its actions, SDK start-up, scanning,
//   connecting and disconnecting (Camera.cpp);
// - exposure settings: value lists, chosen positions and shot totals
//   (CameraSettings.cpp);
// - capture start and the capture reports (CameraCapture.cpp);
// - live frames, live-view intervals and the magnifier (CameraDelegate.cpp,
//   CameraSettings.cpp).
//
// Threads. The model is made, used and destroyed on the main thread; every
// published property is written there. The bridge reports on its own
// threads to the model's delegate (CameraDelegate), which is the one place
// where reports move to the main thread. Three members are read from the
// live-view thread through the delegate: the two live-view intervals (kept
// in atomics beside the published values) and isDisconnnecting.
//
// Published properties (platform::Published) run their change rule on every
// write, also when the value is unchanged: a write of `state` runs the
// state's action again, a write of `aperture` sends the position again.
#pragma once

#include "camera/CameraTypes.h"
#include "camera/PersistedSetting.h"
#include "camera/Programs.h"
#include "device/SDKDelegate.h"
#include "imaging/ImageProvider.h"
#include "platform/Clock.h"
#include "platform/Published.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace cli {
class SDKProxy;
struct ExposurePositions;
} // namespace cli

namespace camera {

class CameraDelegate;

class Camera : public QObject {
    Q_OBJECT

public:
    // Builds the model on the main thread and starts the SDK in the
    // background: when the constructor returns, `state` is `initialising`.
    // The bridge's pauses and background blocks, and the model's delayed
    // steps, go through `clock`, which must outlive the model and its bridge.
    explicit Camera(platform::Clock& clock = platform::realClock(), QObject* parent = nullptr);
    // Stops the bridge's reports from reaching the model (the live-view loop
    // ends at its next pass); sequences still running end unheard.
    ~Camera() override;

    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // The number of images a focus or combined bracket takes: at least one
    // picture, at most what the bridge's 32-bit count carries.
    static constexpr std::int64_t leastNumberOfImages = 1;
    static constexpr std::int64_t mostNumberOfImages = 2147483647;

    // --- persisted mirrors ---------------------------------------------------------
    const PersistedSetting<double> udLiveViewRefreshInterval{
        QStringLiteral("LiveViewRefreshInterval"), 0.5, readReal(0.1, 60.0)};
    const PersistedSetting<double> udLiveViewCaptureRefreshInterval{
        QStringLiteral("LiveViewCaptureRefreshInterval"), 1.0, readReal(0.1, 60.0)};
    const PersistedSetting<std::int64_t> udNumberOfImages{QStringLiteral("numberOfImages"), 10,
                                                          readInteger32};
    const PersistedSetting<std::int64_t> udFocusBracketingOffset{
        QStringLiteral("FocusBracketingOffset"), 4, readInteger32};
    const PersistedSetting<std::int64_t> udFocusBracketingDirection{
        QStringLiteral("FocusBracketingDirection"), 1, readInteger32};
    const PersistedSetting<double> udFocusBracketingDelay{QStringLiteral("FocusBracketingDelay"),
                                                          0.5, readReal(0.0, std::nullopt)};
    const PersistedSetting<bool> udIsBracketISO{QStringLiteral("isBracketISO"), false, readBool};
    const PersistedSetting<std::int64_t> udNearIso{QStringLiteral("nearIso"), 0, readInteger32};
    const PersistedSetting<std::int64_t> udFarIso{QStringLiteral("farIso"), 0, readInteger32};
    // A stored integer outside the capture types reads as `focus`.
    const PersistedSetting<std::int64_t> udCaptureType{QStringLiteral("captureType"), 0,
                                                       readInteger32};
    const PersistedSetting<std::int64_t> udExposureBracketCaptureMode{
        QStringLiteral("exposureBracketCaptureMode"), 0, readInteger32};

    // --- published and plain properties, in declaration order ------------------
    // SDK start-up has returned.
    platform::Published<bool> isInitialised{false};
    // Version text of the started SDK; empty when it did not start.
    platform::Published<QString> sdkVersion;
    // Name of the camera the last scan found; none when it found none.
    platform::Published<std::optional<QString>> cameraName;
    // Status line for the user.
    platform::Published<QString> message;
    // Shots of a focus bracket, focus positions of a combined bracket.
    platform::Published<std::int64_t> numberOfImages{
        10, [this](const auto&) { numberOfImagesWritten(); }};
    // Focus steps between two shots, as a magnitude.
    platform::Published<std::int64_t> focusBracketingOffset{
        4, [this](const auto&) { udFocusBracketingOffset.setValue(focusBracketingOffset()); }};
    // 0: the focus moves by negative steps; any other value: by positive ones.
    platform::Published<std::int64_t> focusBracketingDirection{
        1,
        [this](const auto&) { udFocusBracketingDirection.setValue(focusBracketingDirection()); }};
    // Seconds of pause after each shot.
    platform::Published<double> focusBracketingDelay{
        0.5, [this](const auto&) { udFocusBracketingDelay.setValue(focusBracketingDelay()); }};
    // Seconds between live-view frames while no bracket runs.
    platform::Published<double> liveViewRefreshInterval{
        0.5, [this](const auto&) { liveViewRefreshIntervalWritten(); }};
    // Seconds between live-view frames while a bracket runs.
    platform::Published<double> liveViewCaptureRefreshInterval{
        1.0, [this](const auto&) { liveViewCaptureRefreshIntervalWritten(); }};
    // Only ever set to none (at disconnection); the window sizes its live
    // area from it.
    platform::Published<std::optional<QImage>> liveViewImage;
    // A scan has found a camera; false again after the camera dropped the
    // connection, so that a new scan is offered.
    platform::Published<bool> canConnect{false};
    platform::Published<bool> isConnected{false};
    // A capture has been started and has not reported its end.
    platform::Published<bool> isBusyCapturing{false};
    // SDK start-up or a scan is under way.
    platform::Published<bool> isScanning{false};
    // The running capture is a simulation.
    platform::Published<bool> isSimulating{false};
    // Cancel was pressed for the running capture, which stops after its
    // current shot, burst or step; false again when a capture ends or starts.
    platform::Published<bool> isCancelling{false};
    // Focus-magnifier level last chosen in the window.
    platform::Published<std::int64_t> magnification{0};
    platform::Published<CaptureType> captureType{CaptureType::focus,
                                                 [this](const auto&) { captureTypeWritten(); }};
    // Progress, completion, cancellation or refusal text of the capture.
    // Progress counts pictures: "Capturing 4 of 21" while the second burst
    // of three pictures is shot. At the end it says how many shots were not
    // taken, when any was not. A refusal goes once its cause has gone.
    platform::Published<QString> captureProgress;
    // Pictures still to take, the current shot, burst or step included.
    platform::Published<QString> captureCountdown;
    // Seconds left of a bulb exposure, as "(3)"; empty once the capture
    // has ended.
    platform::Published<QString> timerProgress;
    // Persisted flag; no operation acts on it.
    platform::Published<bool> isBracketISO{
        false, [this](const auto&) { udIsBracketISO.setValue(isBracketISO()); }};
    // Position of the chosen aperture in apertureValues; each write sends it
    // to the camera and sets the label.
    platform::Published<std::int64_t> aperture{0, [this](const auto&) { selectAperture(); }};
    platform::Published<QString> apertureLabel;
    platform::Published<QStringList> apertureValues;
    platform::Published<std::int64_t> iso{0, [this](const auto&) { selectIso(); }};
    platform::Published<QString> isoLabel;
    platform::Published<QStringList> isoValues;
    // Persisted and restored at each connection; nothing counts them.
    platform::Published<std::int64_t> nearIso{
        0, [this](const auto&) { udNearIso.setValue(nearIso()); }};
    platform::Published<std::int64_t> farIso{0,
                                             [this](const auto&) { udFarIso.setValue(farIso()); }};
    // The pictures one burst of the chosen bracket mode gives; 0 while the
    // camera lists no such mode (before the first connection).
    platform::Published<std::int64_t> exposureBracketCount{
        0, [this](const auto&) { updateTotalBracketCount(); }};
    // The pictures a capture of the chosen type takes: a program's steps
    // one each, a burst as many as its mode gives.
    platform::Published<std::int64_t> totalBracketCount{0};
    platform::Published<std::int64_t> shutterSpeed{0,
                                                   [this](const auto&) { selectShutterSpeed(); }};
    platform::Published<QString> shutterSpeedLabel;
    platform::Published<QStringList> ssValues;
    // The camera's full still-capture mode list from the last refresh.
    QStringList stillCaptureModeValues;
    // The continuous-bracket modes of that list.
    platform::Published<QList<BracketMode>> bracketCaptureModeValues{
        {}, [this](const auto&) { updateExposureBracketCount(); }};
    // `index` of the chosen bracket mode: after each connection one the
    // camera lists, when it lists any.
    platform::Published<std::int64_t> bracketCaptureModeValue{
        0, [this](const auto&) { bracketCaptureModeValueWritten(); }};
    // Live frames are dropped while it is true. Read on the live-view thread.
    std::atomic<bool> isDisconnnecting{false};
    // The connection state; every write runs the state's action.
    platform::Published<CameraState> state{CameraState::idle,
                                           [this](const auto&) { runStateAction(); }};
    platform::Published<CaptureState> captureState{CaptureState::unavailable};
    // The stored programs and the selected one.
    const std::unique_ptr<Programs> programs;
    // Receives the live-view frames; never replaced.
    const std::unique_ptr<imaging::ImageProvider> imageProviderPrimary;
    // The bridge; made once with the model.
    const std::shared_ptr<cli::SDKProxy> sdk;
    // The answer to the live-view loop's question whether to go on; nothing
    // changes it.
    std::atomic<bool> showLiveView{true};

    // --- operations ----------------------------------------------------------------
    // Recomputes totalBracketCount from the capture type.
    void updateTotalBracketCount();
    // The action of `initialising`: status text, settings copied from the
    // store, SDK start-up in the background.
    void initialiseSdk();
    // Starts a scan for cameras (the "Scan for cameras" button; the action
    // of `scanning`).
    void scanForCameras();
    // Moves the magnified area without changing the magnification. Offsets
    // outside 32 bits are refused (logged).
    void moveMagnifier(std::int64_t dx, std::int64_t dy);
    // Requests a connection to the camera the last scan found.
    void connectCamera();
    // Requests a disconnection.
    void disconnectCamera();
    // Starts a capture of the chosen type with these settings; returns when
    // the bridge has started it. A capture that cannot be sent (a value
    // outside 32 bits, no program selected, a program step that does not
    // fit, a bracket mode or a step's shutter speed, ISO or aperture that is
    // not in the camera's list) is refused with a text in captureProgress
    // and leaves the model as it was; one the bridge could not start leaves
    // the busy state again. The refusal text goes once its cause has gone
    // (the setting changed, a program chosen, the camera connected).
    // A program gives the camera back the chosen aperture, ISO and shutter
    // speed when it ends; the pickers then show what the camera reports.
    void startCapture(std::int64_t count, std::int64_t focusOffset, bool simulate, double delay);
    // Cancel: asks the bridge to stop the running capture after its current
    // shot, burst or step, and says so at once in captureProgress (where
    // progress reports keep saying so until the capture ends). Nothing is
    // asked while no capture runs, once asked, or for an exposure bracket,
    // which is one burst of the camera and cannot be stopped.
    void cancelCapture();
    // Whether cancelCapture would ask the bridge now.
    bool canCancelCapture() const;
    // The type of the capture running, or of the last one.
    CaptureType runningCaptureType() const { return running_.type; }
    // Reads the connected camera's value lists, sends the chosen positions
    // back and restores the bracket settings (the connected step).
    void refreshCameraSettings();
    // Reads the connected camera's exposure value lists and shows its
    // current values in the pickers (each position is sent back to it).
    void showCameraExposure();
    // Ends all background work for good as the program closes, before the
    // SDK is released: the bridge's blocks (captures, a bulb exposure and
    // its countdown, the live-view loop, focus and magnifier moves) and the
    // model's own (SDK start-up, a scan) end as SDKProxy::endBackgroundWork
    // says, and the delayed connected step no longer runs. From the call on
    // the model takes no report that comes from background work (start-up
    // and scan results, status texts, progress, timer, frames, capture
    // ends, a lost connection), so its texts stay as they were: a capture
    // under way stays shown as busy. Reports of a connect or disconnect
    // called afterwards still arrive. Any thread: the shell calls it on the
    // global queue while the main thread runs its event loop; on the main
    // thread it serves the blocks' hand-offs while it waits. At most
    // `timeoutSeconds` of real time; true when all work ended.
    bool endBackgroundWork(double timeoutSeconds);

    // The delegate the bridge reports to.
    std::shared_ptr<CameraDelegate> delegate() const { return delegate_; }

    platform::Clock& clock() const { return clock_; }

signals:
    // After every write of any published property of the model.
    void objectChanged();

private:
    friend class CameraDelegate;

    // Change rules that do more than store the value.
    void numberOfImagesWritten();
    void liveViewRefreshIntervalWritten();
    void liveViewCaptureRefreshIntervalWritten();
    void captureTypeWritten();
    void bracketCaptureModeValueWritten();
    void runStateAction();
    void selectAperture();
    void selectIso();
    void selectShutterSpeed();
    void updateExposureBracketCount();
    void announceChanges();
    // Keeps the program total, and a refusal shown, with the selected
    // program, its steps and their values.
    void followSelectedProgram();
    void followSelectedSteps();

    // The main-thread halves of the bridge's reports (CameraDelegate).
    void sdkStarted(const std::optional<QString>& version);
    void cameraFound(const std::optional<QString>& name);
    void showMessage(const QString& text);
    void connectionSucceeded(const QString& text);
    void connectionRefused(const QString& text);
    void disconnected(const QString& text, bool result);
    void connectionLost(const QString& text);
    void captureProgressed(std::int32_t index);
    void timerProgressed(std::int32_t secondsLeft);
    void shotsNotTakenReported(const cli::ShotsNotTaken& shots);
    // How a capture ended: all its shots run, cancelled, or ended by the
    // camera's lost connection.
    enum class CaptureEnd { completed, cancelled, lost };
    void captureEnded(CaptureEnd end);
    void pictureStorageReported(const cli::PictureStorage& picture);

    // The status line tells why pictures are not stored on this computer
    // from the first one that was not, until one is stored again or a
    // capture starts with room for them; then it shows again what it
    // showed before.
    void showStorageProblem(const QString& text);
    void clearStorageProblem();

    // Why a capture of the current settings cannot be sent, or none; fills
    // the program's steps when the capture type is `program`.
    std::optional<QString> refusalOfCapture(std::int64_t count, std::int64_t signedOffset,
                                            std::vector<std::shared_ptr<QObject>>* steps);
    // The focus offset signed by the chosen direction.
    std::int64_t signedFocusOffset(std::int64_t focusOffset) const;
    // Shows why a capture was not started, until its cause has gone.
    void showRefusal(const QString& text);
    // Clears the refusal shown when the settings no longer give it.
    void recheckRefusal();
    // The chosen bracket mode when the camera lists it.
    std::optional<BracketMode> chosenBracketMode() const;
    // Leaves the busy state of a capture that never started or has ended.
    void leaveBusyState();
    // What captureProgress says once Cancel was pressed.
    QString stoppingText() const;
    // The positions the pickers show, for the camera to get back after a program.
    cli::ExposurePositions chosenExposure() const;

    platform::Clock& clock_;
    // The running capture as it was started: its texts count against these
    // figures, whatever the settings become meanwhile.
    struct RunningCapture {
        CaptureType type = CaptureType::focus;
        // Pictures of each shot, burst or step the progress reports count.
        std::int64_t picturesPerShot = 1;
        // Pictures of the whole capture.
        std::int64_t pictures = 0;
        // The last progress report: the shot, burst or step under way.
        std::optional<std::int32_t> lastProgress;
    };
    RunningCapture running_;
    // The shots the running capture reported not taken.
    std::optional<cli::ShotsNotTaken> shotsNotTaken_;
    // The refusal captureProgress shows, if it still does.
    std::optional<QString> shownRefusal_;
    // The storage problem `message` shows, if it still does, and what
    // `message` showed before it.
    std::optional<QString> shownStorageProblem_;
    QString messageBeforeStorageProblem_;
    // Contexts of the connections to the selected program and to its
    // steps' values; replaced when the selection or the steps change.
    std::unique_ptr<QObject> selectedProgramWatch_;
    std::unique_ptr<QObject> selectedStepsWatch_;
    std::atomic<double> liveViewRefreshForBridge_{0.5};
    std::atomic<double> liveViewCaptureRefreshForBridge_{1.0};
    const std::shared_ptr<CameraDelegate> delegate_;
};

// The name the status texts use for a camera: its name, or "?" for none.
QString displayName(const std::optional<QString>& name);

} // namespace camera
