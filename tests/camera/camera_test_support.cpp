/*
 * Helpers shared by the camera tests: the text overloads turn watched values into strings,
 * ChangeRecord filters the recorded changes by property name, and CameraTest drives a camera model
 * against one simulated KV-100 on the virtual clock. The usual order is makeCamera (or startUp, or
 * startUpAndConnect), then advance or advanceUntil until a condition holds, with pump delivering
 * queued Qt events in between. TearDown destroys the camera before the bridge fixture ends, so the
 * clock's remaining blocks can finish first.
 */
#include "camera_test_support.h"

#include "device/SDKProxy.h"
#include "platform/Dispatch.h"

#include <QCoreApplication>

#include <algorithm>

namespace sim = SCRSDK::sim;

namespace camera_test {

std::string text(const QString& value) {
    return value.toStdString();
}

std::string text(const std::optional<QString>& value) {
    return value ? value->toStdString() : std::string("<none>");
}

std::string text(bool value) {
    return value ? "true" : "false";
}

std::string text(std::int64_t value) {
    return std::to_string(value);
}

std::string text(double value) {
    return QString::number(value).toStdString();
}

std::string text(camera::CameraState value) {
    // The raw value is used as the index, so these names must stay in the enumeration's declared
    // order.
    static const char* const names[] = {"idle",       "initialising", "initialised",
                                        "noCamera",   "scanning",     "available",
                                        "connecting", "connected",    "disconnecting"};
    return names[camera::rawValue(value)];
}

std::string text(camera::CaptureState value) {
    switch (value) {
    case camera::CaptureState::ready:
        return "ready";
    case camera::CaptureState::capturing:
        return "capturing";
    case camera::CaptureState::unavailable:
        return "unavailable";
    }
    // Only reached for a value none of the cases name, such as a cast from an unlisted integer.
    return "?";
}

std::string text(camera::CaptureType value) {
    static const char* const names[] = {"focus", "exposure", "combined", "program"};
    return names[camera::rawValue(value)];
}

// Lowercase hex with no padding: 255 gives "0xff".
std::string hexBits(std::uint64_t bits) {
    return QString::asprintf("0x%llx", static_cast<unsigned long long>(bits)).toStdString();
}

std::vector<std::string> ChangeRecord::of(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [property, value] : changes_) {
        if (property == name) {
            values.push_back(value);
        }
    }
    return values;
}

// Keeps the recorded order across all the given names and tags each value, for example
// "state=connected", so a test can check that none of them changed.
std::vector<std::string> ChangeRecord::ofAll(const std::vector<std::string>& names) const {
    std::vector<std::string> values;
    for (const auto& [property, value] : changes_) {
        if (std::find(names.begin(), names.end(), property) != names.end()) {
            values.push_back(property + "=" + value);
        }
    }
    return values;
}

// ---------------------------------------------------------------------------

void CameraTest::SetUp() {
    BridgeTest::SetUp();
    ASSERT_TRUE(defaultsDir_.isValid());
    // Saved defaults go to a file in this fixture's own folder rather than the standard location.
    platform::UserDefaults::setStandardPath(defaultsDir_.filePath(QStringLiteral("defaults.json")));
    sim::CameraSpec spec;
    spec.model = "KV-100";
    sim::setCameras({spec});
    sdkEvents = bridge_test::SdkEvents::Commands;
    // The live view's pauses would fill the list; tests that look at
    // pauses set their own observer.
    clock.setSleepObserver(nullptr);
}

void CameraTest::TearDown() {
    destroyCamera();
    BridgeTest::TearDown();
}

void CameraTest::makeCamera() {
    camera = std::make_unique<camera::Camera>(clock);
    camera::Camera& c = *camera;
    // These thirteen names match the list the shutdown tests check for unchanged values.
    changes.watch(c.state, "state", &recordContext);
    changes.watch(c.captureState, "captureState", &recordContext);
    changes.watch(c.message, "message", &recordContext);
    changes.watch(c.cameraName, "cameraName", &recordContext);
    changes.watch(c.isScanning, "isScanning", &recordContext);
    changes.watch(c.isConnected, "isConnected", &recordContext);
    changes.watch(c.canConnect, "canConnect", &recordContext);
    changes.watch(c.isBusyCapturing, "isBusyCapturing", &recordContext);
    changes.watch(c.isSimulating, "isSimulating", &recordContext);
    changes.watch(c.captureProgress, "captureProgress", &recordContext);
    changes.watch(c.captureCountdown, "captureCountdown", &recordContext);
    changes.watch(c.timerProgress, "timerProgress", &recordContext);
    changes.watch(c.totalBracketCount, "totalBracketCount", &recordContext);
}

void CameraTest::startUp() {
    makeCamera();
    ASSERT_TRUE(advanceUntil([this] { return !camera->isScanning(); }));
    // The trace is attached only after scanning has ended and only if a device exists.
    if (cli::CameraDevice* device = cli::currentCameraDevice()) {
        device->setOutput(deviceTrace);
    }
}

void CameraTest::startUpAndConnect() {
    startUp();
    ASSERT_EQ(camera->state(), camera::CameraState::available);
    camera->connectCamera();
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == camera::CameraState::connected; }));
}

void CameraTest::pump() {
    // Three rounds, because delivering one event can post further ones.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

bool CameraTest::advanceUntil(const std::function<bool()>& condition, double limit) {
    const double end = clock.now() + limit;
    pump();
    // The condition is checked before any time passes, so one that already holds returns true at
    // once. With a limit of 5 starting at 2 s, it gives up once the clock reaches 7 s, stepping
    // 0.01 s at a time.
    while (!condition()) {
        if (clock.now() >= end) {
            return false;
        }
        advance(0.01);
    }
    return true;
}

void CameraTest::runCapture() {
    ASSERT_TRUE(camera->isBusyCapturing());
    ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }));
}

void CameraTest::destroyCamera() {
    if (!camera) {
        return;
    }
    // A weak pointer lets the test check, after the clock has gone idle, that the camera was the
    // bridge's last owner.
    std::weak_ptr<cli::SDKProxy> bridge = camera->sdk;
    camera.reset();
    // The live-view loop ends at its next pass; sequences run to their end.
    clock.runUntilIdle();
    pump();
    EXPECT_TRUE(bridge.expired());
}

} // namespace camera_test
