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
// Each connection the device asks for has an identity of its own, and the
// camera's reports come to it through a callback object of that connection
// (see CameraDevice), so a report is always taken for the connection it
// belongs to, in whatever order the reports of several connections come.
//
// Every change below is one step under one lock; isConnected is also
// readable without it. Connect and disconnect are asked for by one thread
// at a time (the bridge's caller); the camera's reports come on others.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace cli {

class CameraConnection {
public:
    // A connection's identity; none is 0.
    using Id = std::uint64_t;

    enum class Phase {
        // No connection: none made yet, the SDK refused the last connect,
        // or the camera reported the end of the last connection.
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

    // The current connection's phase; earlier connections (see
    // connectAccepted) are not in it.
    Phase phase() const;
    // The current connection, or none (while the SDK answers a connect, the
    // one before it is still the current one).
    Id current() const;
    // The camera reported the current connection and not yet its end.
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
    // Idle or disconnecting: a connect may be asked for (the connection
    // disconnecting then becomes an earlier one).
    bool canConnect() const;
    // Idle, not connected, and no earlier connection whose end the camera
    // has still to report: nothing of the SDK's or the camera's is under
    // way.
    bool isIdle() const;

    // --- steps ------------------------------------------------------------
    // A connect is asked for, before the SDK is called: answers the new
    // connection's identity. A current connection that has ended is over
    // for good from now on (see takeEnded).
    Id connectAsked();
    // The SDK accepted the connect `id`: it is the current connection,
    // pending. The connection it replaces is an earlier one from now on: it
    // has ended for good when it was idle, otherwise the camera's report of
    // its end is still to come (and changes nothing of the new one).
    void connectAccepted(Id id);
    // The SDK refused the connect `id`: the connection is where it was.
    void connectRefused(Id id);
    // The camera reported connection `id`. True when a disconnect was asked
    // for while it was pending: the caller makes it now (for that
    // connection), and calls disconnectRefused when the SDK refuses it.
    bool connectionReported(Id id);
    // What the end of connection `id` the camera reported was.
    enum class End {
        earlier, // the end of an earlier connection: the current one goes on
        asked,   // the end of the current connection, which was asked for
        lost,    // the camera ended the current connection by itself
        none,    // a connection that was not open nor being ended
    };
    End endReported(Id id);
    // The connections that have ended for good and are not current, since
    // the last call: their SDK handles can go.
    std::vector<Id> takeEnded();
    enum class Disconnect {
        underWay, // asked for already: nothing to do
        deferred, // pending: made once the camera reports the connection
        now,      // the caller asks the SDK now
    };
    // A disconnect of the current connection.
    Disconnect disconnectAsked();
    // The SDK refused the disconnect of connection `id`: it stays as it
    // was, and an end the camera reports later was not asked for.
    void disconnectRefused(Id id);

private:
    struct Earlier {
        Id id = 0;
        // A disconnect was asked for while it was pending.
        bool disconnectWhenReported = false;
    };
    // The earlier connection `id`, or null.
    Earlier* earlier(Id id);

    mutable std::mutex mutex_;
    Phase phase_ = Phase::idle;
    Id current_ = 0;
    Id next_ = 1;
    // While the SDK answers a connect: the connection asked for.
    Id asked_ = 0;
    std::atomic<bool> connected_{false};
    // Earlier connections whose end the camera has still to report, and
    // those that have ended (their handles not released yet).
    std::vector<Earlier> earlier_;
    std::vector<Id> ended_;
};

} // namespace cli
