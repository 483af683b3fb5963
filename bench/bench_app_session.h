// The program as it runs for a person, for the real-time window benchmarks:
// the application object set up as src/app/main.cpp does, the shell with
// its camera on the real clock and the simulated camera on its realistic
// defaults, the window shown, in a private working directory (where shots
// go) with a private settings file. The window is driven through its
// widgets, as a person would.
#pragma once

#include "app/KelvadromeApp.h"
#include "app/MainWindow.h"
#include "bench_app_probe.h"
#include "camera/Camera.h"

#include <QTemporaryDir>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace bench_app {

class Session {
public:
    // Sets up the application object like the program; needs the probe
    // application to exist already.
    Session();
    ~Session();

    camera::Camera& camera() { return shell_->camera(); }
    app::MainWindow& window() { return *shell_->body(); }
    template <typename T = QWidget> T* find(const char* name) {
        return window().findChild<T*>(QString::fromLatin1(name));
    }
    // Clicks the named button with the mouse; false when it is missing or disabled.
    bool click(const char* name);

    // Runs the event loop until the condition holds; false after `limit`.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);
    // Runs the event loop for this long.
    static void run(std::chrono::milliseconds duration);

    // Waits for the camera, connects through the Connect button and waits
    // for the connected step; false when any of it did not happen.
    bool connect();
    // Live view at this interval, also while a bracket runs (through the
    // model, as the two interval fields write it).
    void setLiveViewInterval(double seconds);

    // Closes the window and runs the shutdown until the application quits.
    void closeAndQuit();

private:
    QTemporaryDir work_;
    QString previousDirectory_;
    std::unique_ptr<app::KelvadromeApp> shell_;
};

// Resident set size in bytes, from /proc/self/statm.
long long residentBytes();

// The main of a window benchmark: the probe application, then the
// registered benchmarks.
int runBenchmarks(int argc, char** argv);

} // namespace bench_app
