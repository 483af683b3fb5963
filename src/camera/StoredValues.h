// Exact readers for values kept in the user-defaults store, shared by the
// program store and the camera model's persisted settings. A value that is
// not exactly of the kind asked for gives none: the caller decides on its
// default. Nothing is converted from a text.
#pragma once

#include <QVariant>

#include <cstdint>
#include <optional>

namespace camera {

// An integer, or a finite double without a fraction, that fits 64 bits.
std::optional<std::int64_t> exactInteger(const QVariant& value);
// The same, also fitting 32 bits.
std::optional<std::int32_t> exactInteger32(const QVariant& value);
// A Boolean, or a number that is exactly 0 or 1.
std::optional<bool> exactBool(const QVariant& value);
// A number (integer or floating), not a Boolean or a text.
std::optional<double> exactReal(const QVariant& value);

} // namespace camera
