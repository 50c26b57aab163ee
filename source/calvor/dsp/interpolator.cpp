/*
 * Resamples several channels one frame at a time: writes store a frame into each channel's doubled
 * eight-float ring and lower the phase by 1, and reads evaluate a cubic over the four newest
 * samples and raise the phase by the ratio. The caller alternates between them, writing while
 * canWrite holds and reading while canRead holds.
 */
#include "calvor/dsp/interpolator.h"

namespace calvor::dsp
{

Interpolator::Interpolator (float r, std::size_t channels)
    : rings (channels),
      ratio (r)
{
    reset();
}

void Interpolator::setNumberOfChannels (std::size_t channels)
{
    rings.resize (channels);
    reset();
}

void Interpolator::reset() noexcept
{
    for (auto& ring : rings)
        ring.fill (0.0f);

    writeIndex = 0;
    phase = 0.0f;
}

float Interpolator::interpolate (const float* p, float t) noexcept
{
    constexpr float third = 1.0f / 3.0f;
    constexpr float sixth = 1.0f / 6.0f;

    // The cubic passes through p1 at t = 0 and through p2 at t = 1, since c1 + c2 + c3 = p2 - p1.
    const float c1 = p[2] - p[0] * third - p[1] * 0.5f - p[3] * sixth;
    const float c2 = (p[2] + p[0]) * 0.5f - p[1];
    const float c3 = (p[1] - p[2]) * 0.5f + (p[3] - p[0]) * sixth;

    return p[1] + t * (c1 + t * (c2 + t * c3));
}

float Interpolator::readUnchecked (std::size_t channel) const noexcept
{
    // writeIndex holds the oldest sample; with writeIndex 3 the window is slots 3 to 6, and the
    // duplicate copy keeps it from wrapping.
    return interpolate (rings[channel].data() + writeIndex, phase);
}

float Interpolator::readLinearUnchecked (std::size_t channel) const noexcept
{
    const float* p = rings[channel].data() + writeIndex;
    return p[0] + (p[1] - p[0]) * phase;
}

bool Interpolator::read (float& left, float& right) noexcept
{
    if (! canRead())
        return false;

    left = readUnchecked (0);
    right = readUnchecked (1);
    // The phase advances only once both channels are read, so they share one phase.
    readIncrement();
    return true;
}

bool Interpolator::readAllChannels (float* out) noexcept
{
    if (! canRead())
        return false;

    for (std::size_t c = 0; c < rings.size(); ++c)
        out[c] = readUnchecked (c);

    readIncrement();
    return true;
}

bool Interpolator::write (float left, float right) noexcept
{
    if (! canWrite())
        return false;

    writeUnchecked (left, 0);
    writeUnchecked (right, 1);
    writeIncrement();
    return true;
}

bool Interpolator::writeAllChannels (const float* in) noexcept
{
    if (! canWrite())
        return false;

    for (std::size_t c = 0; c < rings.size(); ++c)
        writeUnchecked (in[c], c);

    writeIncrement();
    return true;
}

} // namespace calvor::dsp
