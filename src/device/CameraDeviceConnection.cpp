#include "device/CameraDeviceConnection.h"

namespace cli {

CameraConnection::Phase CameraConnection::phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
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

bool CameraConnection::isIdle() const {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::idle && earlierEnds_ == 0 && !connected_.load();
}

void CameraConnection::connectAccepted() {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::disconnecting) {
        ++earlierEnds_;
        connected_ = false;
    }
    phase_ = Phase::pending;
}

bool CameraConnection::connectionReported() {
    std::lock_guard lock(mutex_);
    connected_ = true;
    switch (phase_) {
    case Phase::pendingThenDisconnect:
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

bool CameraConnection::endReported() {
    std::lock_guard lock(mutex_);
    if (earlierEnds_ > 0) {
        --earlierEnds_;
        return false;
    }
    connected_ = false;
    phase_ = Phase::idle;
    return true;
}

CameraConnection::Disconnect CameraConnection::disconnectAsked() {
    std::lock_guard lock(mutex_);
    switch (phase_) {
    case Phase::pendingThenDisconnect:
    case Phase::disconnecting:
        return Disconnect::underWay;
    case Phase::pending:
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

void CameraConnection::disconnectFailed() {
    std::lock_guard lock(mutex_);
    phase_ = connected_.load() ? Phase::connected : Phase::idle;
}

} // namespace cli
