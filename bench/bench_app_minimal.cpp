// The reference of the start-up benchmark: a minimal Qt Widgets program
// that shows an empty window. It prints the monotonic time at which its
// window was first exposed and what it had used by then (CPU time, resident
// memory), and ends at once.
#include "bench_app_probe.h"

#include <QWidget>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    bench_app::ProbeApplication application(argc, argv);
    application.onFirstExposed = [] {
        const long long exposed = bench_app::monotonicNs();
        std::printf("exposed %lld", exposed);
        bench_app::printFigures(bench_app::processFigures());
        std::fflush(stdout);
        _exit(0);
    };
    QWidget window;
    window.show();
    return QApplication::exec();
}
