// The reference of the start-up benchmark: a minimal Qt Widgets program
// that shows an empty window. It prints the monotonic time at which its
// window was first exposed and ends at once.
#include "bench_app_probe.h"

#include <QWidget>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    bench_app::ProbeApplication application(argc, argv);
    application.onFirstExposed = [] {
        std::printf("exposed %lld\n", bench_app::monotonicNs());
        std::fflush(stdout);
        _exit(0);
    };
    QWidget window;
    window.show();
    return QApplication::exec();
}
