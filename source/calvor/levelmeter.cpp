/*
 * Measures the peak magnitude and RMS of blocks of audio and publishes them through the meter's
 * two atomics. Each process overload finds its samples, measures them, and hands the pair to
 * store, which writes peak before rms. A buffer marked clear, a channel outside the buffer or an
 * empty block stores zeros.
 */
#include "calvor/levelmeter.h"

#include <algorithm>
#include <cmath>

namespace calvor
{

namespace
{
struct Level
{
    float peak = 0.0f;
    float rms = 0.0f;
};

Level measure (const float* samples, int count) noexcept
{
    if (samples == nullptr || count < 1)
        return {};

    // Both extremes start at the first sample, so the peak is the larger magnitude of the lowest
    // and highest values: -0.8 and 0.5 give 0.8.
    float lowest = samples[0];
    float highest = samples[0];
    double sumOfSquares = 0.0;

    for (int i = 0; i < count; ++i)
    {
        const float s = samples[i];
        lowest = std::min (lowest, s);
        highest = std::max (highest, s);
        // Squares are summed in double, so rounding stays small over long blocks.
        sumOfSquares += (double) s * (double) s;
    }

    return { std::max (std::abs (lowest), std::abs (highest)),
        (float) std::sqrt (sumOfSquares / (double) count) };
}
} // namespace

LevelMeter::LevelMeter (const LevelMeter& other) noexcept
    : peak (other.peak.load()),
      rms (other.rms.load())
{
}

LevelMeter& LevelMeter::operator= (const LevelMeter& other) noexcept
{
    if (this != &other)
    {
        peak.store (other.peak.load());
        rms.store (other.rms.load());
    }
    return *this;
}

void LevelMeter::store (float newPeak, float newRms) noexcept
{
    peak.exchange (newPeak);
    rms.exchange (newRms);
}

void LevelMeter::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    Level result;

    if (! buffer.hasBeenCleared())
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const auto level = measure (buffer.getReadPointer (c), buffer.getNumSamples());
            // Each figure takes the per-channel maximum: channels with RMS 0.2 and 0.5 give 0.5,
            // not a combined level.
            result.peak = std::max (result.peak, level.peak);
            result.rms = std::max (result.rms, level.rms);
        }
    }

    store (result.peak, result.rms);
}

void LevelMeter::process (const juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    Level result;

    if (! buffer.hasBeenCleared() && channel >= 0 && channel < buffer.getNumChannels())
        result = measure (buffer.getReadPointer (channel), buffer.getNumSamples());

    store (result.peak, result.rms);
}

void LevelMeter::process (const float* samples, int count) noexcept
{
    const auto level = measure (samples, count);
    store (level.peak, level.rms);
}

} // namespace calvor
