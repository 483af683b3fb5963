// Kelvadrome's start-up as the program does it (the steps of src/app/main.cpp,
// in the same order), measured: prints the monotonic time at which the
// window was first exposed, what the process had used by then (CPU time,
// resident memory) and the time at which the simulated camera became
// available (the model's state `available`), then ends at once. The only
// difference from the program is the measuring application object.
#include "app/KelvadromeApp.h"
#include "app/MainWindow.h"
#include "app/Style.h"
#include "bench_app_probe.h"
#include "camera/Camera.h"

#include <cstdio>
#include <unistd.h>

namespace {

long long exposedAt = 0;
long long availableAt = 0;
bench_app::ProcessFigures atExposure;

void finishWhenBothSeen() {
    if (exposedAt != 0 && availableAt != 0) {
        std::printf("exposed %lld available %lld", exposedAt, availableAt);
        bench_app::printFigures(atExposure);
        std::fflush(stdout);
        _exit(0);
    }
}

} // namespace

int main(int argc, char** argv) {
    bench_app::ProbeApplication application(argc, argv);
    application.onFirstExposed = [] {
        exposedAt = bench_app::monotonicNs();
        atExposure = bench_app::processFigures();
        finishWhenBothSeen();
    };
    QApplication::setApplicationDisplayName(QStringLiteral("Kelvadrome"));
    QApplication::setDesktopFileName(QStringLiteral(KV_APP_ID));
    QApplication::setStyle(app::style::windowStyle());
    QApplication::setPalette(app::style::windowPalette());
    static auto* const kelvadrome = new app::KelvadromeApp();
    // The window's content makes the camera on its first read; reading it
    // here first makes it in the same place of the sequence.
    camera::Camera& camera = kelvadrome->camera();
    camera.state.observe(&application, [&camera] {
        if (availableAt == 0 && camera.state() == camera::CameraState::available) {
            availableAt = bench_app::monotonicNs();
            finishWhenBothSeen();
        }
    });
    kelvadrome->body()->show();
    QApplication::exec();
    return 0;
}
