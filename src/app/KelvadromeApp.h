// The application: its delegate, the one camera model, the one window, and
// the orderly shutdown when the window closes.
//
// Shutdown, when the window's content disappears (main thread):
//   1. log "onDisappear()" and start the background step after 0.2 s;
//   2. (background) log "onDisappear()-bg"; end the camera's background
//      work (waiting at most backgroundWorkTimeout); disconnect the camera on the main thread and
//      wait; sleep 0.1 s; when the camera had not yet reported a connection, wait (bounded)
//      until it is disconnected; release the SDK on the main thread and wait; post step 3;
//   3. (main thread) log "onDisappear()-bg completed" and terminate.
// Every pause goes through the clock, so a test can run it in virtual time.
//
// Closing the last window does not end the application by itself.
#pragma once

#include "app/Updater.h"
#include "platform/Clock.h"

#include <QObject>

#include <functional>
#include <memory>

namespace camera {
class Camera;
}

namespace app {

class AppDelegate;
class ContentView;
class MainWindow;

class KelvadromeApp : public QObject {
    Q_OBJECT
public:
    // Seconds from the window's disappearance to the background step, and
    // of the pause between disconnecting and releasing the SDK.
    static constexpr double disappearDelay = 0.2;
    static constexpr double releaseDelay = 0.1;
    // Real seconds the shutdown waits at most for the camera's background
    // work to end.
    static constexpr double backgroundWorkTimeout = 2.0;

    // `terminate` ends the application (QCoreApplication::quit by default);
    // `updater` is the update check's configuration (the program's own by
    // default). Needs the application object; installs the delegate.
    explicit KelvadromeApp(platform::Clock& clock = platform::realClock(),
                           std::function<void()> terminate = {},
                           UpdaterConfiguration updater = UpdaterConfiguration::application());
    ~KelvadromeApp() override;

    AppDelegate* const appDelegate;

    // The camera model, made on the first read.
    camera::Camera& camera();
    // The window scene: makes the one window the first time and returns it.
    MainWindow* body();
    // The window's content with the camera, the disappear action and the
    // will-terminate subscription.
    ContentView* windowContent();

    // The shutdown sequence's steps.
    void handleWindowDisappear();
    void releaseCameraAndQuit();
    void terminateApplication();
    // Logs "willTerminateNotification".
    void logWillTerminate();

private:
    platform::Clock& clock_;
    const std::function<void()> terminate_;
    const UpdaterConfiguration updater_;
    std::unique_ptr<camera::Camera> camera_;
    std::unique_ptr<MainWindow> window_;
};

} // namespace app
