// The bridge's callback interface: everything SDKProxy reports goes through
// these members. The camera model is the implementer; it moves the reports
// it needs on the main thread there itself.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

namespace cli {

// The pictures a capture did not get, and why. Everything is counted in
// pictures, as the files are: a single shot (a press, a bulb exposure) is
// one picture; a press of an exposure or combined bracket is as many
// pictures as the camera's bracket drive mode takes per press. A picture is
// missed for one cause only, at the first step it did not pass: not taken
// (not pressed, or not shot), shot but not sent, sent but not saved.
struct ShotsNotTaken {
    // The pictures the capture meant to take: those of every press it made
    // or tried (a simulation: would have made), and of every shot it left
    // out (a focus step not made, a drive mode not set).
    std::int32_t shots = 0;

    // --- not taken -----------------------------------------------------------
    // Refused by a camera that was still busy when the wait for it ran out.
    std::int32_t busy = 0;
    // Refused by the camera for another reason.
    std::int32_t refused = 0;
    // Not pressed: the camera did not take the settings asked for (the
    // exposure of a program step, Bulb, the bracket drive mode).
    std::int32_t notSet = 0;
    // Not pressed: the camera refused the focus step before the shot, or
    // did not make it, so the focus was not where the shot was meant to be.
    std::int32_t focusRefused = 0;
    // Pressed, but not shot: the camera ended the burst short of the
    // pictures of its drive mode (it reports nothing more to come).
    std::int32_t notShot = 0;

    // --- taken, not got --------------------------------------------------------
    // Shot, but not sent by the camera within the wait for them (it still
    // reported itself busy).
    std::int32_t notSent = 0;
    // Shot (or being shot) when the camera dropped the connection, before
    // it sent them.
    std::int32_t lostBeforeSent = 0;
    // Sent, but this computer could not save the picture: kept only on the
    // camera's card.
    std::int32_t notStored = 0;
    // The camera's text for why the last of those not stored was not stored.
    QString notStoredReason;

    // Shots (bursts, program steps) not taken because the capture was
    // being stopped when their turn came (cancelled, the connection lost):
    // the one under way at the end, if it was not taken. Not among count():
    // they are what a stopped capture has left.
    std::int32_t stopped = 0;

    std::int32_t notTaken() const { return busy + refused + notSet + focusRefused + notShot; }
    std::int32_t count() const { return notTaken() + notSent + lostBeforeSent + notStored; }
};

// What became of one picture the camera took.
struct PictureStorage {
    // Stored on this computer; otherwise kept only on the camera's card.
    bool stored = true;
    // Not stored because the disk or the folder was full.
    bool storageFull = false;
    // Not stored: the camera's text for why ("Host storage is full").
    QString reason;
};

class SDKDelegate {
public:
    virtual ~SDKDelegate() = default;

    // Sent by enumerateCameras: the camera name, or none when no camera list came back.
    virtual void setCamera(std::optional<QString> camera) = 0;
    // Sent by enumerateCameras: a status text for the user.
    virtual void setMessage(const QString& message) = 0;
    // Sent by connect, on the caller's thread.
    virtual void onConnect(const QString& message, bool result) = 0;
    // Sent by disconnect, on the caller's thread.
    virtual void onDisconnect(const QString& message, bool result) = 0;
    // Sent by the live-view loop once per frame, on its thread. A null image
    // stands for a frame that did not decode.
    virtual void onLiveViewImageChanged(const QImage& image) = 0;
    // The number, from 0, of the shot or step about to run.
    virtual void onCaptureProgress(std::int32_t progress) = 0;
    // Seconds left of a bulb exposure, once a second, down to 0.
    virtual void onTimerProgress(std::int32_t secondsLeft) = 0;
    virtual void onCaptureCompleted() = 0;
    virtual void onCaptureCancelled() = 0;
    virtual bool isShowLiveView() = 0;
    virtual double liveViewRefreshInterval() = 0;
    virtual void setLiveViewRefreshInterval(double interval) = 0;
    virtual double liveViewCaptureRefreshInterval() = 0;
    virtual void setLiveViewCaptureRefreshInterval(double interval) = 0;

    // Sent when the camera dropped the connection by itself (unplugged,
    // switched off), on the SDK's notification thread, with a status text
    // for the user. The bridge has stopped its live view, and a capture
    // that was running ends with onCaptureLost.
    virtual void onConnectionLost(const QString& message) { (void)message; }

    // Sent by a capture that did not get every picture it meant to, on its
    // thread, just before its end report; by a capture that the camera's
    // lost connection ended, always.
    virtual void onShotsNotTaken(const ShotsNotTaken& shots) { (void)shots; }

    // The end report of a capture that the camera's lost connection ended
    // (nobody cancelled it), in place of onCaptureCompleted or
    // onCaptureCancelled.
    virtual void onCaptureLost() = 0;
    // Sent for every picture the camera reports, as it reports it, on the
    // SDK's notification thread: stored on this computer or not, and why.
    virtual void onPictureStorage(const PictureStorage& picture) { (void)picture; }
};

} // namespace cli
