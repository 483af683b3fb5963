/*
 * Turns a QVariant from the settings into an integer, Boolean or real only when its stored type
 * allows that without rounding or parsing; any other value gives nullopt.
 */
#include "camera/StoredValues.h"

#include <cmath>
#include <limits>

namespace camera {

std::optional<std::int64_t> exactInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return value.toLongLong();
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong();
        // A ULongLong above 2^63-1 would wrap when cast, so it gives none.
        if (n > qulonglong(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return std::int64_t(n);
    }
    case QMetaType::Float:
    case QMetaType::Double: {
        // For example, 3.0 gives 3, while 3.5, NaN and 2^63 give none.
        const double x = value.toDouble();
        // -2^63 <= x < 2^63, both exactly representable bounds.
        if (!std::isfinite(x) || std::trunc(x) != x || x < -9223372036854775808.0 ||
            x >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return std::int64_t(x);
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::int32_t> exactInteger32(const QVariant& value) {
    const std::optional<std::int64_t> n = exactInteger(value);
    if (!n || *n < std::numeric_limits<std::int32_t>::min() ||
        *n > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return std::int32_t(*n);
}

std::optional<bool> exactBool(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    const std::optional<std::int64_t> n = exactInteger(value);
    // So 1.0 reads as true and 2 gives none. The text "true" falls to exactInteger's default case
    // and also gives none.
    if (n && (*n == 0 || *n == 1)) {
        return *n == 1;
    }
    return std::nullopt;
}

std::optional<double> exactReal(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        // Integer types are widened to double. Bool is not listed, so it gives none.
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

} // namespace camera
