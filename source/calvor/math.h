#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace calvor::math
{

/** Converts without undefined behaviour: values beyond the int range are clamped to it, and a
    value that is not a number gives 0. Any thread. */
inline int clampToInt (double value) noexcept
{
    if (std::isnan (value))
        return 0;
    if (value <= (double) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    if (value >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return (int) value;
}

inline int clampToInt (std::int64_t value) noexcept
{
    if (value < (std::int64_t) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    if (value > (std::int64_t) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return (int) value;
}

} // namespace calvor::math
