// Spins the main event loop until the condition holds; the deadline only
// keeps a broken build from hanging.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

// How long a wait for a condition goes on before the test gives up: far
// beyond what a loaded machine takes, so only a broken build gets there.
// Also for Qt's own waits (their default of five seconds is short for CI).
constexpr int kWaitLimitMs = 20000;

inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = kWaitLimitMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
