// Saturating: integer helpers for geometry and counts the engine derives from values callers give it, so
// that sums, differences and conversions stay defined for every input: a result that does not fit is the
// nearest representable value.
//
// Free functions of plain values; usable from any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kavro::gfx {

// The 32-bit value nearest to v.
constexpr int32_t clampToInt32(int64_t v) {
    constexpr int64_t low = std::numeric_limits<int32_t>::min();
    constexpr int64_t high = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v < low ? low : (v > high ? high : v));
}

// The 32-bit value nearest to v, truncated towards 0; NaN gives 0.
inline int32_t clampToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::trunc(v));
}

// a + b, or the nearest 64-bit limit when the sum does not fit.
inline int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// a - b, or the nearest 64-bit limit when the difference does not fit.
inline int64_t saturatingSub(int64_t a, int64_t b) {
    int64_t difference;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace kavro::gfx
