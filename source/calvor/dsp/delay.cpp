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

void DelayLine::clearRecent (std::size_t count) noexcept
{
    const auto length = buffer.size();
    count = std::min (count, length);
    const auto start = (std::size_t) writeIndex % length;
    const auto first = std::min (count, length - start);
    std::fill_n (buffer.begin() + (std::ptrdiff_t) start, first, 0.0f);
    std::fill_n (buffer.begin(), count - first, 0.0f);
}

void DelayLine::delayInPlace (float* samples, int count, int delay, float gain) noexcept
{
    const auto length = (std::int64_t) buffer.size();
    if (delay < 0 || delay >= length)
    {
        for (int i = 0; i < count; ++i)
        {
            write (samples[i]);
            samples[i] = readNearest (delay) * gain;
        }
        return;
    }

    // Positions held in locals: the samples may not alias the line's storage.
    auto* data = buffer.data();
    auto w = (std::int64_t) writeIndex;
    for (int i = 0; i < count; ++i)
    {
        w = w == 0 ? length - 1 : w - 1;
        data[w] = samples[i];
        const auto k = w + delay;
        samples[i] = data[k >= length ? k - length : k] * gain;
    }
    writeIndex = (std::uint64_t) w;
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
