#include "calvor/dsp/delay.h"

#include <algorithm>
#include <cmath>

namespace calvor::dsp
{

DelayLine::DelayLine (std::size_t length)
    : buffer (std::max<std::size_t> (length, 1), 0.0f)
{
}

void DelayLine::resize (std::size_t length)
{
    buffer.resize (std::max<std::size_t> (length, 1));
    reset();
}

void DelayLine::reset() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writeIndex = 0;
}

float DelayLine::read (float delay) const noexcept
{
    const float whole = std::floor (delay);
    const float t = delay - whole;
    const auto i = wrap ((int) whole);
    const auto j = i + 1 == buffer.size() ? 0 : i + 1;
    return buffer[i] + t * (buffer[j] - buffer[i]);
}

} // namespace calvor::dsp
