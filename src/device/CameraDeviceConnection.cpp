#include "device/CameraDeviceConnection.h"

namespace cli {

namespace {

using Phase = CameraConnection::Phase;

bool isOpenPhase(Phase phase) {
    return phase == Phase::pending || phase == Phase::pendingThenDisconnect ||
           phase == Phase::connected;
}

} // namespace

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
    return phase_ == Phase::idle && earlierEnds_ == 0 && !connected_.load();
}

bool CameraConnection::connectAsked() {
    std::lock_guard lock(mutex_);
    const bool idle = phase_ == Phase::idle && earlierEnds_ == 0 && !connected_.load();
    beforeConnect_ = phase_;
    if (phase_ == Phase::disconnecting) {
        // Its end, still to come, is an earlier connection's.
        ++earlierEnds_;
        connected_ = false;
        beforeConnect_ = Phase::idle;
    }
    phase_ = Phase::connecting;
    return idle;
}

void CameraConnection::connectAccepted() {
    std::lock_guard lock(mutex_);
    if (isOpenPhase(beforeConnect_)) {
        ++earlierEnds_;
        connected_ = false;
    }
    beforeConnect_ = Phase::idle;
    phase_ = Phase::pending;
}

void CameraConnection::connectRefused() {
    std::lock_guard lock(mutex_);
    phase_ = beforeConnect_;
    beforeConnect_ = Phase::idle;
}

bool CameraConnection::connectionReported() {
    std::lock_guard lock(mutex_);
    // While the SDK answers a connect, the connection before it is the
    // one the camera reports on.
    Phase& current = phase_ == Phase::connecting ? beforeConnect_ : phase_;
    connected_ = true;
    switch (current) {
    case Phase::pendingThenDisconnect:
        current = Phase::disconnecting;
        return true;
    case Phase::disconnecting:
        return false;
    case Phase::idle:
    case Phase::connecting:
    case Phase::pending:
    case Phase::connected:
        current = Phase::connected;
        return false;
    }
    return false;
}

CameraConnection::End CameraConnection::endReported() {
    std::lock_guard lock(mutex_);
    if (earlierEnds_ > 0) {
        --earlierEnds_;
        return End::earlier;
    }
    Phase& current = phase_ == Phase::connecting ? beforeConnect_ : phase_;
    switch (current) {
    case Phase::pendingThenDisconnect:
    case Phase::disconnecting:
        current = Phase::idle;
        connected_ = false;
        return End::asked;
    case Phase::pending:
    case Phase::connected:
        current = Phase::idle;
        connected_ = false;
        return End::lost;
    case Phase::idle:
    case Phase::connecting:
        break;
    }
    connected_ = false;
    return End::none;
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
    case Phase::connecting:
    case Phase::connected:
        break;
    }
    phase_ = Phase::disconnecting;
    return Disconnect::now;
}

void CameraConnection::disconnectRefused() {
    std::lock_guard lock(mutex_);
    phase_ = connected_.load() ? Phase::connected : Phase::idle;
}

} // namespace cli
