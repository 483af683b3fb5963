// Integer helpers of the camera model: what fits the bridge's 32-bit
// arguments, and 64-bit arithmetic that saturates instead of overflowing
// (the window's number fields do not bound what the user types).
#pragma once

#include <cstdint>
#include <limits>

namespace camera {

constexpr bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

constexpr std::int64_t saturated(bool overflow, std::int64_t result, bool towardsMax) {
    if (!overflow) {
        return result;
    }
    return towardsMax ? std::numeric_limits<std::int64_t>::max()
                      : std::numeric_limits<std::int64_t>::min();
}

inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    const bool overflow = __builtin_add_overflow(a, b, &r);
    return saturated(overflow, r, b > 0);
}

inline std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    const bool overflow = __builtin_sub_overflow(a, b, &r);
    return saturated(overflow, r, b < 0);
}

inline std::int64_t saturatingMul(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    const bool overflow = __builtin_mul_overflow(a, b, &r);
    return saturated(overflow, r, (a < 0) == (b < 0));
}

inline std::int64_t saturatingAbs(std::int64_t a) {
    return a < 0 ? saturatingSub(0, a) : a;
}

} // namespace camera
