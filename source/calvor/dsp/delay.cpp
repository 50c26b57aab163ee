#include "calvor/dsp/delay.h"

#include "calvor/math.h"
#include "calvor/simd.h"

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

void DelayLine::clearOlderThan (std::size_t newest) noexcept
{
    const auto length = buffer.size();
    if (newest >= length)
        return;
    const auto start = (std::size_t) ((writeIndex + newest) % length);
    const auto count = length - newest;
    const auto first = std::min (count, length - start);
    std::fill_n (buffer.begin() + (std::ptrdiff_t) start, first, 0.0f);
    std::fill_n (buffer.begin(), count - first, 0.0f);
}

void DelayLine::readDelayed (const float* in, int count, int delay, float gain, float* out,
    std::uint64_t filled) const noexcept
{
    // Sample i reads what was written delay writes before it: for i >= delay that is in[i - delay];
    // before it, the line as it stands, walking down from writeIndex - 1 + delay. Reading first
    // and writing afterwards gives the same values as the interleaved order, since a delay below
    // the length never reaches a position that this block writes before the read.
    const auto length = (std::int64_t) buffer.size();
    const int fromLine = std::min (delay, count);
    const float* data = buffer.data();
    const auto& lanes = simd::Table::lanes();

    // Sample i < delay reads the (delay - i)th newest sample of the line: zero beyond the filled.
    const int zeros = filled < (std::uint64_t) delay ? (int) std::min<std::uint64_t> ((std::uint64_t) delay - filled,
                          (std::uint64_t) fromLine)
                                                     : 0;
    for (int i = 0; i < zeros; ++i)
        out[i] = 0.0f * gain;

    auto k = (std::int64_t) writeIndex - 1 + delay - zeros; // -1 .. 2 length - 2
    if (k >= length)
        k -= length;
    else if (k < 0)
        k += length;

    for (int i = zeros; i < fromLine;)
    {
        // A run down to the start of the storage, then on from its end.
        const int run = (int) std::min<std::int64_t> (fromLine - i, k + 1);
        lanes.copy_reversed (out + i, data + k, run, gain);
        i += run;
        k = length - 1;
    }

    if (fromLine < count)
        lanes.copy_scaled (out + fromLine, in + fromLine - delay, count - fromLine, gain);
}

void DelayLine::writeBlock (const float* in, int count) noexcept
{
    const auto length = (std::int64_t) buffer.size();
    auto* data = buffer.data();
    auto w = (std::int64_t) writeIndex;
    const auto storeReversed = simd::Table::lanes().store_reversed;

    for (int i = 0; i < count;)
    {
        if (w == 0)
            w = length;
        // Positions w - 1 down to 0, or fewer.
        const int run = (int) std::min<std::int64_t> (count - i, w);
        storeReversed (data + w - 1, in + i, run);
        i += run;
        w -= run;
    }
    writeIndex = (std::uint64_t) w;
}

void DelayLine::delayInPlace (float* samples, int count, int delay, float gain, std::uint64_t filled) noexcept
{
    const auto length = (std::int64_t) buffer.size();
    filled = std::min (filled, (std::uint64_t) length);
    if (delay < 0 || delay >= length)
    {
        for (int i = 0; i < count; ++i)
        {
            write (samples[i]);
            // The read reaches the sample (delay modulo the length) writes before the newest, this
            // block's writes counted.
            const bool withinFilled = delay < 0 || (std::uint64_t) (delay % length) <= filled + (std::uint64_t) i;
            samples[i] = (withinFilled ? readNearest (delay) : 0.0f) * gain;
        }
        return;
    }

    // A sub-frame at a time: what a voice gives in one call.
    constexpr int run = math::subFrameSize;
    float in[run];
    for (int start = 0; start < count; start += run)
    {
        const int n = std::min (run, count - start);
        std::copy (samples + start, samples + start + n, in);
        readDelayed (in, n, delay, gain, samples + start, filled + (std::uint64_t) start);
        writeBlock (in, n);
    }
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
