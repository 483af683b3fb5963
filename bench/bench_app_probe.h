// Measuring aids shared by the window benchmarks: the monotonic clock the
// launcher and the launched programs agree on, and an application object
// that tells when its first window has been exposed (the expose event
// delivered: the widgets painted and flushed to the window system) and can
// time every event delivery on the main thread.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QWindow>

#include <time.h>

#include <functional>

namespace bench_app {

// Nanoseconds of CLOCK_MONOTONIC: the same clock in every process.
inline long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

class ProbeApplication : public QApplication {
public:
    ProbeApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    // Once, after the first expose event that left a window exposed.
    std::function<void()> onFirstExposed;
    // After every delivery: receiver's class name, event type, nanoseconds.
    std::function<void(const char*, QEvent::Type, long long)> onDelivered;

    bool notify(QObject* receiver, QEvent* event) override {
        const QEvent::Type type = event->type();
        const char* className = onDelivered ? receiver->metaObject()->className() : nullptr;
        const long long start = onDelivered ? monotonicNs() : 0;
        const bool result = QApplication::notify(receiver, event);
        if (onDelivered) {
            onDelivered(className, type, monotonicNs() - start);
        }
        if (type == QEvent::Expose && !exposed_ && receiver->isWindowType() &&
            static_cast<QWindow*>(receiver)->isExposed()) {
            exposed_ = true;
            if (onFirstExposed) {
                onFirstExposed();
            }
        }
        return result;
    }

private:
    bool exposed_ = false;
};

} // namespace bench_app
