// Shared fixture of the camera model tests: the model over the real bridge
// and the simulated camera, in virtual time, with a private user-defaults
// store. The bridge fixture supplies the virtual clock, the simulator's
// journal of SDK commands (in `log`) and the message log; this fixture adds
// the model, a record of its published changes, and ways to drive virtual
// time while the main thread runs the model's main-queue work.
//
// Waits go by what the model shows (a state, a text), never by an assumed
// number of steps, so the tests hold when the camera answers later.
#pragma once

#include "bridge/bridge_test_support.h"
#include "camera/Camera.h"
#include "camera/CameraDelegate.h"
#include "platform/UserDefaults.h"
#include "support/standard_defaults_written.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace camera_test {

// Texts of the values the record shows.
std::string text(const QString& value);
std::string text(const std::optional<QString>& value);
std::string text(bool value);
std::string text(std::int64_t value);
std::string text(double value);
std::string text(camera::CameraState value);
std::string text(camera::CaptureState value);
std::string text(camera::CaptureType value);

// A property value as the SDK command list shows it ("0x7d"); a negative
// value as its 64-bit pattern.
std::string hexBits(std::uint64_t bits);
template <typename T> std::string hex(T value) {
    return hexBits(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// The published changes of one model, in the order they happened (main thread).
class ChangeRecord {
public:
    template <typename T>
    void watch(const platform::Published<T>& property, const std::string& name,
               const QObject* context) {
        property.observe(
            context, [this, &property, name] { changes_.emplace_back(name, text(property())); });
    }
    // The values one property took, in order.
    std::vector<std::string> of(const std::string& name) const;
    // "name=value" of every change of the given properties, in order.
    std::vector<std::string> ofAll(const std::vector<std::string>& names) const;
    void clear() { changes_.clear(); }

private:
    std::vector<std::pair<std::string, std::string>> changes_;
};

class CameraTest : public bridge_test::BridgeTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the model (the store can be prepared first) and records its
    // changes from then on.
    void makeCamera();
    // Builds the model and waits until the start-up scan has ended.
    void startUp();
    // Also connects and waits for the connected step.
    void startUpAndConnect();
    // Runs the main-queue work posted so far.
    void pump();
    // advance runs the main queue between its steps.
    void betweenSteps() override { pump(); }
    // Advances until the condition holds; false when `limit` virtual seconds
    // passed first.
    bool advanceUntil(const std::function<bool()>& condition, double limit = 120);
    // Runs until the model leaves the busy state of the capture it has started.
    void runCapture();
    // Destroys the model and waits until no block of its bridge is left.
    void destroyCamera();

    // SDK commands recorded so far (see bridge_test::SdkEvents::Commands).
    std::vector<std::string> sdkCommands() const { return log.events(); }

    static platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

    std::unique_ptr<camera::Camera> camera;
    ChangeRecord changes;
    QObject recordContext;
    // The device object's trace lines, once start-up has made it.
    std::ostringstream deviceTrace;

private:
    QTemporaryDir defaultsDir_;
    StandardDefaultsWritten defaultsWritten_;
};

} // namespace camera_test
