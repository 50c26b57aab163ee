#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace calvor::math
{

/** π at the precision of the type. */
template <typename T>
constexpr T pi = (T) 3.141592653589793238462643383279503;

/** 2π at the precision of the type. */
template <typename T>
constexpr T twoPi = (T) 6.283185307179586476925286766559;

/** The fixed rate the organ is synthesised at, in Hz, whatever the host's rate. */
constexpr float internalSampleRate = 44100.0f;

/** The samples rendered in one go at the internal rate: voices, pipes and the engine's mix all
    work in sub-frames of this length. */
constexpr int subFrameSize = 64;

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
