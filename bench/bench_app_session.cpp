/*
 * Implements the session and the two free helpers of the window benchmarks. The constructor sets
 * up the application object like the program, points the settings file and working directory into
 * a temporary directory, then makes and shows the shell. The destructor restores the directory.
 * click, waitFor and run drive the event loop, and connect chains them: wait for `available`,
 * click Connect, wait for `connected`. runBenchmarks makes the probe application that Session
 * needs before any benchmark runs.
 */
#include "bench_app_session.h"

#include "app/Style.h"
#include "bench_process.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace bench_app {

Session::Session() : previousDirectory_(QDir::currentPath()) {
    QApplication::setApplicationDisplayName(QStringLiteral("Kelvadrome"));
    QApplication::setDesktopFileName(QStringLiteral(KV_APP_ID));
    QApplication::setStyle(app::style::windowStyle());
    QApplication::setPalette(app::style::windowPalette());
    // Set before the shell is made, so whatever it reads or writes while being constructed uses
    // the private file and directory.
    platform::UserDefaults::setStandardPath(work_.filePath(QStringLiteral("defaults.json")));
    QDir::setCurrent(work_.path());
    shell_ = std::make_unique<app::KelvadromeApp>();
    shell_->body()->show();
}

Session::~Session() {
    QDir::setCurrent(previousDirectory_);
}

bool Session::click(const char* name) {
    auto* button = find<QAbstractButton>(name);
    if (!button || !button->isEnabled() || !button->isVisible()) {
        std::fprintf(stderr, "button %s missing, hidden or disabled\n", name);
        return false;
    }
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    return true;
}

bool Session::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // Checked only after the condition failed, and each pass waits at most 10 ms, so a 30 s
        // limit returns false a little after 30 s.
        if (timer.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

void Session::run(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Session::connect() {
    using namespace std::chrono_literals;
    if (!waitFor([this] { return camera().state() == camera::CameraState::available; }, 30s)) {
        return false;
    }
    if (!click("connectButton")) {
        return false;
    }
    return waitFor([this] { return camera().state() == camera::CameraState::connected; }, 30s);
}

void Session::setLiveViewInterval(double seconds) {
    camera().liveViewRefreshInterval = seconds;
    camera().liveViewCaptureRefreshInterval = seconds;
}

void Session::closeAndQuit() {
    window().close();
    // Returns once the shutdown sequence started by the close quits the application.
    QApplication::exec(); // the shutdown sequence quits it
}

long long residentBytes() {
    return bench_process::residentBytes();
}

int runBenchmarks(int argc, char** argv) {
    // Made before benchmark::Initialize, so QApplication takes its own arguments out of argc and
    // argv first.
    ProbeApplication probe(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench_app
