// The bridge's callback interface: everything SDKProxy reports goes through
// these members. The camera model is the implementer; it moves the reports
// it needs on the main thread there itself.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

namespace cli {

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
    // that was running ends with onCaptureCancelled.
    virtual void onConnectionLost(const QString& message) { (void)message; }
};

} // namespace cli
