// Where a device object's connection to its camera stands. The SDK answers
// connect and disconnect at once, while the camera reports the connection
// and its end later, on the SDK's threads; between the two the device must
// know what it asked for and what the camera has told it. Every change
// below is one step under one lock; isConnected is also readable without it.
#pragma once

#include <atomic>
#include <mutex>

namespace cli {

class CameraConnection {
public:
    enum class Phase {
        // No connection: none made yet, or the camera reported the end of
        // the last one.
        idle,
        // The SDK accepted a connect; the camera has reported neither the
        // connection nor its end yet.
        pending,
        // Pending, and a disconnect was asked for meanwhile: it is made as
        // soon as the camera reports the connection.
        pendingThenDisconnect,
        // The camera reported the connection.
        connected,
        // The SDK accepted a disconnect; the camera has not reported the
        // end of the connection yet.
        disconnecting,
    };

    Phase phase() const;
    // The camera reported a connection and not yet its end (a connect the
    // SDK accepted while the camera had yet to report the end of the
    // earlier connection also ends this).
    bool isConnected() const { return connected_.load(); }
    // Pending or pendingThenDisconnect, and not connected.
    bool isPending() const;
    // pendingThenDisconnect.
    bool isDisconnectDeferred() const;
    // pendingThenDisconnect or disconnecting: a disconnection of the
    // current connection was asked for and the camera has not reported its
    // end.
    bool isDisconnecting() const;
    // Idle, not connected, and no report of an earlier connection's end
    // still to come: nothing of the SDK's or the camera's is under way.
    bool isIdle() const;

    // --- steps ------------------------------------------------------------
    // The SDK accepted a connect: the new connection is pending. A
    // connection still disconnecting is over; the camera's report of its
    // end, still to come, does not end the new one.
    void connectAccepted();
    // The camera reported the connection. True when a disconnect was asked
    // for while it was pending: the caller makes it now, and calls
    // disconnectFailed when the SDK refuses it.
    bool connectionReported();
    // The camera reported the end of a connection. False when the report
    // belongs to an earlier connection (the current one goes on).
    bool endReported();
    enum class Disconnect {
        underWay, // asked for already: nothing to do
        deferred, // pending: made once the camera reports the connection
        now,      // the caller asks the SDK now
    };
    Disconnect disconnectAsked();
    // The SDK refused the disconnect: the connection stays as it was.
    void disconnectFailed();

private:
    mutable std::mutex mutex_;
    Phase phase_ = Phase::idle;
    std::atomic<bool> connected_{false};
    // Reports of the end of earlier connections still to come.
    int earlierEnds_ = 0;
};

} // namespace cli
