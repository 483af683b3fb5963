// Where a device object's connection to its camera stands: the one holder
// of every fact of it. The SDK answers connect and disconnect at once, while
// the camera reports the connection and its end later, on the SDK's threads;
// between the two the device must know what it asked for (a connection, its
// end), what the SDK refused, and what the camera has reported, also of
// earlier connections whose end the camera has still to report. Everything
// that asks whether the camera is connected, may be connected again, or
// whether an end the camera reports was asked for, asks this object: the
// device's notifications, the device's commands and the bridge.
//
// Every change below is one step under one lock; isConnected is also
// readable without it. Connect and disconnect are asked for by one thread
// at a time (the bridge's caller); the camera's reports come on others.
#pragma once

#include <atomic>
#include <mutex>

namespace cli {

class CameraConnection {
public:
    enum class Phase {
        // No connection: none made yet, the SDK refused the last connect,
        // or the camera reported the end of the last connection (a
        // connection asked to end whose end is still to come is counted
        // apart: see connectAsked).
        idle,
        // A connect was asked for and the SDK has not answered yet.
        connecting,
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
    // The camera reported a connection and not yet its end (a connect asked
    // for while the camera had yet to report the end of the earlier
    // connection also ends this).
    bool isConnected() const { return connected_.load(); }
    // Pending or pendingThenDisconnect, and not connected.
    bool isPending() const;
    // pendingThenDisconnect.
    bool isDisconnectDeferred() const;
    // pendingThenDisconnect or disconnecting: a disconnection of the
    // current connection was asked for and the camera has not reported its
    // end.
    bool isDisconnecting() const;
    // Pending or connected: the SDK accepted a connect, no disconnect was
    // asked for since (or the SDK refused it), and the camera has not
    // reported the end.
    bool isOpen() const;
    // Idle or disconnecting: a connect may be asked for (the camera's report
    // of the end of the connection it ends is then counted as an earlier
    // connection's).
    bool canConnect() const;
    // Idle, not connected, and no report of an earlier connection's end
    // still to come: nothing of the SDK's or the camera's is under way.
    bool isIdle() const;

    // --- steps ------------------------------------------------------------
    // A connect is asked for, before the SDK is called. A connection still
    // disconnecting is over: the camera's report of its end, still to come,
    // belongs to it and does not end the new one. True when the device was
    // idle (see isIdle): every earlier connection has ended for good, and
    // their SDK handles can go.
    bool connectAsked();
    // The SDK accepted the connect: the new connection is pending. One the
    // SDK still had open is over too; the end the camera reports of it
    // later belongs to it.
    void connectAccepted();
    // The SDK refused the connect: the connection is where it was, but for
    // one that was disconnecting, whose end stays counted as an earlier
    // connection's.
    void connectRefused();
    // The camera reported the connection. True when a disconnect was asked
    // for while it was pending: the caller makes it now, and calls
    // disconnectRefused when the SDK refuses it.
    bool connectionReported();
    // What the end of a connection the camera reported was.
    enum class End {
        earlier, // the end of an earlier connection: the current one goes on
        asked,   // the end of the current connection, which was asked for
        lost,    // the camera ended the current connection by itself
        none,    // no connection was open or being asked for
    };
    End endReported();
    enum class Disconnect {
        underWay, // asked for already: nothing to do
        deferred, // pending: made once the camera reports the connection
        now,      // the caller asks the SDK now
    };
    Disconnect disconnectAsked();
    // The SDK refused the disconnect: the connection stays as it was, and
    // an end the camera reports later was not asked for.
    void disconnectRefused();

private:
    mutable std::mutex mutex_;
    Phase phase_ = Phase::idle;
    // Where the connection stood when the connect under way was asked for.
    Phase beforeConnect_ = Phase::idle;
    std::atomic<bool> connected_{false};
    // Reports of the end of earlier connections still to come.
    int earlierEnds_ = 0;
};

} // namespace cli
