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

#include <cstdio>
#include <cstring>
#include <functional>

namespace bench_app {

// Nanoseconds of CLOCK_MONOTONIC: the same clock in every process.
inline long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// What the process has used so far: CPU time of all its threads, resident
// memory and its peak.
struct ProcessFigures {
    long long cpuNs = 0;
    long long residentKb = 0;
    long long peakKb = 0;
};

inline ProcessFigures processFigures() {
    ProcessFigures figures;
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    figures.cpuNs = static_cast<long long>(cpu.tv_sec) * 1000000000LL + cpu.tv_nsec;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof(line), status)) {
            long long kb = 0;
            if (std::sscanf(line, "VmRSS: %lld kB", &kb) == 1) {
                figures.residentKb = kb;
            } else if (std::sscanf(line, "VmHWM: %lld kB", &kb) == 1) {
                figures.peakKb = kb;
            }
        }
        std::fclose(status);
    }
    return figures;
}

// The figures as the launched programs print them after their times.
inline void printFigures(const ProcessFigures& figures) {
    std::printf(" cpu %lld rss %lld hwm %lld\n", figures.cpuNs, figures.residentKb, figures.peakKb);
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
