// The camera model's enumerations and the record of one in-camera bracket
// drive mode. The integer values are fixed: the capture type is stored under
// its integer, and the main window compares and lists these values.
#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <optional>

namespace camera {

// What a capture does.
enum class CaptureType : std::int64_t {
    focus = 0,    // shots with the focus moved between them
    exposure = 1, // one in-camera exposure bracket
    combined = 2, // an in-camera exposure bracket at every focus position
    program = 3,  // the steps of the selected program
};

// The connection state; every write of Camera::state runs the state's action.
enum class CameraState : std::int64_t {
    idle = 0,
    initialising = 1,
    initialised = 2,
    noCamera = 3,
    scanning = 4,
    available = 5,
    connecting = 6,
    connected = 7,
    disconnecting = 8,
};

// Whether a capture can be started. The value 2 is not used.
enum class CaptureState : std::int64_t {
    ready = 0,
    capturing = 1,
    unavailable = 3,
};

constexpr std::int64_t rawValue(CaptureType value) {
    return static_cast<std::int64_t>(value);
}
constexpr std::int64_t rawValue(CameraState value) {
    return static_cast<std::int64_t>(value);
}
constexpr std::int64_t rawValue(CaptureState value) {
    return static_cast<std::int64_t>(value);
}

// An integer of the enumeration's range gives its case; any other gives none.
std::optional<CaptureType> captureTypeFromRawValue(std::int64_t raw);
std::optional<CameraState> cameraStateFromRawValue(std::int64_t raw);
std::optional<CaptureState> captureStateFromRawValue(std::int64_t raw);

// Each hashes its integer.
size_t qHash(CaptureType value, size_t seed = 0);
size_t qHash(CameraState value, size_t seed = 0);
size_t qHash(CaptureState value, size_t seed = 0);

// One continuous-bracket drive mode of the connected camera.
struct BracketMode {
    // Position in the camera's full still-capture mode list: the mode index
    // sent to the bridge.
    std::int64_t index = 0;
    // The mode's name as the bridge delivers it, such as
    // "CrDrive_Continuous_Bracket_03Ev_5pics".
    QString key;

    // The pictures one burst of the mode gives, as its name tells them
    // ("..._5pics" gives 5); 1 for a name that does not end that way.
    std::int64_t pictures() const;

    friend bool operator==(const BracketMode&, const BracketMode&) = default;
};

} // namespace camera
