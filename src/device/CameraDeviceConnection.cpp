/*
 * Keeps one connection's phase and the bookkeeping of replaced connections under mutex_, so the
 * SDK's answers and the camera's later reports can be taken in any order. A connect runs
 * connectAsked, then connectAccepted or connectRefused. A disconnect runs disconnectAsked, then
 * disconnectRefused if the SDK says no. The camera's reports go to connectionReported and
 * endReported, keyed by id. A connection that is replaced while still open moves to earlier_ until
 * its end is reported, and ended connections gather in ended_ until takeEnded hands them out.
 */
#include "device/CameraDeviceConnection.h"

#include <algorithm>
#include <utility>

namespace cli {

CameraConnection::Phase CameraConnection::phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
}

CameraConnection::Id CameraConnection::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

bool CameraConnection::isPending() const {
    std::lock_guard lock(mutex_);
    return (phase_ == Phase::pending || phase_ == Phase::pendingThenDisconnect) &&
           !connected_.load();
}

bool CameraConnection::isDisconnectDeferred() const {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::pendingThenDisconnect;
}

bool CameraConnection::isDisconnecting() const {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::pendingThenDisconnect || phase_ == Phase::disconnecting;
}

bool CameraConnection::isOpen() const {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::pending || phase_ == Phase::connected;
}

bool CameraConnection::canConnect() const {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::idle || phase_ == Phase::disconnecting;
}

bool CameraConnection::isIdle() const {
    std::lock_guard lock(mutex_);
    // asked_ is nonzero between connectAsked and the SDK's answer, so a connect still in flight
    // keeps the object from counting as idle.
    return phase_ == Phase::idle && earlier_.empty() && !connected_.load() && asked_ == 0;
}

// The caller must already hold mutex_; this is a linear search of earlier_ by id.
CameraConnection::Earlier* CameraConnection::earlier(Id id) {
    const auto it = std::find_if(earlier_.begin(), earlier_.end(),
                                 [id](const Earlier& e) { return e.id == id; });
    return it == earlier_.end() ? nullptr : &*it;
}

CameraConnection::Id CameraConnection::connectAsked() {
    std::lock_guard lock(mutex_);
    // A current connection that has ended is over for good.
    if (current_ != 0 && phase_ == Phase::idle && !connected_.load()) {
        ended_.push_back(current_);
        current_ = 0;
    }
    // Ids count up from 1, so 0 never names a connection and can mean "none" in current_ and
    // asked_.
    asked_ = next_++;
    return asked_;
}

void CameraConnection::connectAccepted(Id id) {
    std::lock_guard lock(mutex_);
    // An idle predecessor goes straight to ended_; any other phase waits in earlier_, carrying
    // whether a disconnect was deferred until its report.
    if (current_ != 0) {
        if (phase_ == Phase::idle) {
            ended_.push_back(current_);
        } else {
            earlier_.push_back({current_, phase_ == Phase::pendingThenDisconnect});
        }
    }
    current_ = id;
    asked_ = 0;
    phase_ = Phase::pending;
    connected_ = false;
}

void CameraConnection::connectRefused(Id id) {
    std::lock_guard lock(mutex_);
    // A refusal for any id other than the one in flight leaves asked_ untouched.
    if (asked_ == id) {
        asked_ = 0;
    }
}

bool CameraConnection::connectionReported(Id id) {
    std::lock_guard lock(mutex_);
    if (id != current_) {
        // An earlier connection: made only to be disconnected, if that was
        // asked for while it was pending.
        Earlier* e = earlier(id);
        // std::exchange clears the flag, so a repeated report for the same earlier connection
        // answers false and the disconnect is requested at most once.
        return e && std::exchange(e->disconnectWhenReported, false);
    }
    // Set before the switch, so even a report during disconnecting marks the camera as connected.
    connected_ = true;
    switch (phase_) {
    case Phase::pendingThenDisconnect:
        // The deferred disconnect is now due: the caller makes it, and the phase already reads
        // disconnecting.
        phase_ = Phase::disconnecting;
        return true;
    case Phase::disconnecting:
        return false;
    case Phase::idle:
    case Phase::pending:
    case Phase::connected:
        phase_ = Phase::connected;
        return false;
    }
    return false;
}

CameraConnection::End CameraConnection::endReported(Id id) {
    std::lock_guard lock(mutex_);
    // Ids start at 1, so a report for 0 searches earlier_, finds nothing and answers none, even
    // when no connection is current.
    if (id != current_ || id == 0) {
        const auto it = std::find_if(earlier_.begin(), earlier_.end(),
                                     [id](const Earlier& e) { return e.id == id; });
        if (it == earlier_.end()) {
            return End::none;
        }
        // The earlier connection leaves earlier_ and is queued for takeEnded, so its handle can be
        // released.
        earlier_.erase(it);
        ended_.push_back(id);
        return End::earlier;
    }
    switch (phase_) {
    case Phase::pendingThenDisconnect:
    case Phase::disconnecting:
        phase_ = Phase::idle;
        connected_ = false;
        return End::asked;
    case Phase::pending:
    case Phase::connected:
        phase_ = Phase::idle;
        connected_ = false;
        return End::lost;
    // An idle current connection has already had its end reported, so a second report changes
    // nothing.
    case Phase::idle:
        break;
    }
    return End::none;
}

std::vector<CameraConnection::Id> CameraConnection::takeEnded() {
    std::lock_guard lock(mutex_);
    // The list is handed over and ended_ is left empty, so each id is returned by exactly one
    // call.
    return std::exchange(ended_, {});
}

CameraConnection::Disconnect CameraConnection::disconnectAsked() {
    std::lock_guard lock(mutex_);
    switch (phase_) {
    case Phase::pendingThenDisconnect:
    case Phase::disconnecting:
        return Disconnect::underWay;
    case Phase::pending:
        // Only a pending connection the camera has not yet reported is deferred; from idle or
        // connected the SDK is asked at once.
        if (!connected_.load()) {
            phase_ = Phase::pendingThenDisconnect;
            return Disconnect::deferred;
        }
        break;
    case Phase::idle:
    case Phase::connected:
        break;
    }
    phase_ = Phase::disconnecting;
    return Disconnect::now;
}

void CameraConnection::disconnectRefused(Id id) {
    std::lock_guard lock(mutex_);
    if (id == current_) {
        // The phase goes back to connected if the camera had reported the connection, else to
        // idle; a refusal naming an earlier id is ignored.
        phase_ = connected_.load() ? Phase::connected : Phase::idle;
    }
}

} // namespace cli
