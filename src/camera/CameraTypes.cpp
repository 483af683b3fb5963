/*
 * Turns stored integers back into the camera model's enumerations, hashes each enumeration by its
 * integer so Qt hash containers can key on it, and reads a bracket mode's picture count from the
 * end of its name.
 */
#include "camera/CameraTypes.h"

#include <QRegularExpression>

namespace camera {
namespace {

// Casts any integer from 0 through `last`, bounds included. For CaptureType, `last` is 3, so -1
// and 4 give none and 0 to 3 give a case.
template <typename E> std::optional<E> inRange(std::int64_t raw, std::int64_t last) {
    if (raw < 0 || raw > last) {
        return std::nullopt;
    }
    return static_cast<E>(raw);
}

} // namespace

std::optional<CaptureType> captureTypeFromRawValue(std::int64_t raw) {
    return inRange<CaptureType>(raw, rawValue(CaptureType::program));
}

std::optional<CameraState> cameraStateFromRawValue(std::int64_t raw) {
    return inRange<CameraState>(raw, rawValue(CameraState::disconnecting));
}

std::optional<CaptureState> captureStateFromRawValue(std::int64_t raw) {
    // 2 lies inside the range; the model never sets or tests it.
    return inRange<CaptureState>(raw, rawValue(CaptureState::unavailable));
}

size_t qHash(CaptureType value, size_t seed) {
    return ::qHash(qint64(rawValue(value)), seed);
}

size_t qHash(CameraState value, size_t seed) {
    return ::qHash(qint64(rawValue(value)), seed);
}

size_t qHash(CaptureState value, size_t seed) {
    return ::qHash(qint64(rawValue(value)), seed);
}

std::int64_t BracketMode::pictures() const {
    // Built once. The first digit must be 1 to 9, so a name ending "_0pics" or "_05pics" does not
    // match and counts 1. At most nine digits, so toLongLong always gets a number that fits.
    static const QRegularExpression count(QStringLiteral("_([1-9][0-9]{0,8})pics$"));
    const QRegularExpressionMatch match = count.match(key);
    return match.hasMatch() ? match.captured(1).toLongLong() : 1;
}

} // namespace camera
