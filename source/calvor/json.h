#pragma once

#include <juce_core/juce_core.h>

#include "calvor/math.h"

namespace calvor::json
{

/** True for a JSON object only. (The framework's own test also answers true for arrays, whose
    properties all read as void.) Any thread. */
inline bool isObject (const juce::var& value) noexcept
{
    return value.isObject() && ! value.isArray();
}

/** A JSON number or text as an int, clamped into the int range; void and anything else that is
    not a number gives 0. Any thread. */
inline int toInt (const juce::var& value) noexcept
{
    if (value.isInt() || value.isInt64())
        return math::clampToInt ((std::int64_t) (juce::int64) value);
    return math::clampToInt ((double) value);
}

} // namespace calvor::json
