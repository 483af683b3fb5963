#include "app/KelvadromeApp.h"

#include "app/AppDelegate.h"
#include "app/ContentView.h"
#include "app/MainWindow.h"
#include "camera/Camera.h"
#include "device/SDKProxy.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <QApplication>

namespace app {
namespace {

void log(const char* text) {
    platform::logging::defaultLog().log(QString::fromLatin1(text));
}

} // namespace

KelvadromeApp::KelvadromeApp(platform::Clock& clock, std::function<void()> terminate,
                             UpdaterConfiguration updater)
    : appDelegate(new AppDelegate(this)), clock_(clock),
      terminate_(terminate ? std::move(terminate) : [] { QCoreApplication::quit(); }),
      updater_(std::move(updater)) {
    // The delegate decides what the last window's closing does.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QGuiApplication::lastWindowClosed, appDelegate, [this] {
        if (appDelegate->applicationShouldTerminateAfterLastWindowClosed()) {
            terminate_();
        }
    });
}

KelvadromeApp::~KelvadromeApp() {
    window_.reset();
}

camera::Camera& KelvadromeApp::camera() {
    if (!camera_) {
        camera_ = std::make_unique<camera::Camera>(clock_);
    }
    return *camera_;
}

MainWindow* KelvadromeApp::body() {
    if (!window_) {
        window_ = std::make_unique<MainWindow>(windowContent());
        connect(window_.get(), &MainWindow::contentDisappeared, this,
                &KelvadromeApp::handleWindowDisappear);
    }
    return window_.get();
}

ContentView* KelvadromeApp::windowContent() {
    auto* content = new ContentView(camera(), updater_);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &KelvadromeApp::logWillTerminate);
    return content;
}

void KelvadromeApp::handleWindowDisappear() {
    log("onDisappear()");
    clock_.async([this] {
        clock_.sleep(disappearDelay);
        releaseCameraAndQuit();
    });
}

void KelvadromeApp::releaseCameraAndQuit() {
    log("onDisappear()-bg");
    // Made with the window's content, before the content could disappear.
    camera::Camera& model = *camera_;
    // Captures, a bulb exposure, the live view, start-up, a scan and the
    // delayed connected step end (their pauses woken) before the camera
    // goes; the wait is bounded, and the steps below follow in any case.
    model.endBackgroundWork(backgroundWorkTimeout);
    platform::dispatch::syncMain([&model] { model.disconnectCamera(); });
    clock_.sleep(releaseDelay);
    // A connection the camera had not reported yet is disconnected when it
    // does: the SDK is released after that (the wait is bounded).
    model.sdk->waitForDisconnection(cli::SDKProxy::disconnectionWait);
    platform::dispatch::syncMain([&model] { model.sdk->releaseSDK(); });
    platform::dispatch::postMain([this] { terminateApplication(); });
}

void KelvadromeApp::terminateApplication() {
    log("onDisappear()-bg completed");
    terminate_();
}

void KelvadromeApp::logWillTerminate() {
    log("willTerminateNotification");
}

} // namespace app
