#include "calvor/dsp/spatial.h"

#include <algorithm>
#include <cmath>

namespace calvor::dsp
{

namespace
{
float boundedDistance (float d) noexcept
{
    return std::isfinite (d) ? std::min (d, SpatialSource::maxDistance) : SpatialSource::maxDistance;
}

std::int32_t delayInSamples (float sampleRate, float distance) noexcept
{
    const float samples = std::round (sampleRate * distance / SpatialSource::speedOfSound);
    if (! (samples <= (float) SpatialSource::maxDelay))
        return SpatialSource::maxDelay; // too far, or not a number
    return samples > 0.0f ? (std::int32_t) samples : 0;
}

float earGain (float relativeAngle) noexcept
{
    const float c = std::isfinite (relativeAngle) ? std::cos (relativeAngle) : 0.0f;
    return (c + 1.0f) * 0.35f + 1.0f - 0.7f;
}

void setDistanceFilter (BiquadFilter::Spec& params, float distance) noexcept
{
    params.type = BiquadFilter::lowPass;
    params.sampleRate = 44100.0f;
    params.q = 0.7071f;
    params.gainDb = 0.0f;
    params.frequency = 22000.0f * std::exp (-0.09f * distance);
    BiquadFilter::updateSpec (params);
}
} // namespace

SpatialSource::SpatialSource()
{
    recalculate();
}

void SpatialSource::recalculate()
{
    const float halfX = earDistance / 2.0f * std::cos (listenerAngle);
    const float halfY = earDistance / 2.0f * std::sin (listenerAngle);
    const float leftX = listenerX - halfX, leftY = listenerY - halfY;
    const float rightX = listenerX + halfX, rightY = listenerY + halfY;

    const float direction = std::atan2 (sourceY - listenerY, sourceX - listenerX);
    const float leftDirection = std::atan2 (-halfY, -halfX);
    const float rightDirection = std::atan2 (halfY, halfX);

    const float distanceLeft = boundedDistance (std::hypot (sourceX - leftX, sourceY - leftY));
    const float distanceRight = boundedDistance (std::hypot (sourceX - rightX, sourceY - rightY));

    delayLeft = delayInSamples (sampleRate, distanceLeft);
    delayRight = delayInSamples (sampleRate, distanceRight);
    line.resize ((std::size_t) std::max (delayLeft, delayRight) + 1);

    gainLeft = earGain (direction - leftDirection);
    gainRight = earGain (direction - rightDirection);

    setDistanceFilter (filterLeft, distanceLeft);
    setDistanceFilter (filterRight, distanceRight);
}

void SpatialSource::reset() noexcept
{
    line.reset();
    BiquadFilter::resetState (filterLeft, stateLeft);
    BiquadFilter::resetState (filterRight, stateRight);
}

void SpatialSource::tick (float in, float& left, float& right) noexcept
{
    line.write (in);
    left = BiquadFilter::tick (filterLeft, stateLeft, line.readNearest (delayLeft) * gainLeft);
    right = BiquadFilter::tick (filterRight, stateRight, line.readNearest (delayRight) * gainRight);
}

void SpatialSource::process (const float* in, float* left, float* right, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        tick (in[i], left[i], right[i]);
}

} // namespace calvor::dsp
