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

void SpatialSource::recalculate (bool clearLine)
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
    const auto length = (std::size_t) std::max (delayLeft, delayRight) + 1;
    if (clearLine)
        line.resize (length);
    else
    {
        // Samples a longer line gains are zeros too.
        line.buffer.resize (length);
        line.writeIndex = 0;
    }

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
    // The same arithmetic as tick, in the same order, with the filter memories and the line's
    // position held in locals: the outputs may not alias them, so nothing is reloaded per sample.
    auto l = stateLeft;
    auto r = stateRight;
    const auto fl = filterLeft;
    const auto fr = filterRight;
    auto* data = line.buffer.data();
    const auto length = (std::int64_t) line.buffer.size();
    auto w = (std::int64_t) line.writeIndex;

    auto at = [length] (std::int64_t index) noexcept {
        if (index >= length)
            index -= length;
        return index;
    };
    const bool delaysWithinLine = delayLeft >= 0 && delayRight >= 0 && delayLeft < length && delayRight < length;

    if (! delaysWithinLine)
    {
        for (int i = 0; i < count; ++i)
            tick (in[i], left[i], right[i]);
        return;
    }

    for (int i = 0; i < count; ++i)
    {
        w = w == 0 ? length - 1 : w - 1;
        data[w] = in[i];

        const float xl = data[at (w + delayLeft)] * gainLeft;
        const float yl = xl * fl.b0 + fl.b1 * l.x1 + fl.b2 * l.x2 - fl.a1 * l.y1 - fl.a2 * l.y2;
        l.x2 = l.x1;
        l.x1 = xl;
        l.y2 = l.y1;
        l.y1 = yl;
        left[i] = yl;

        const float xr = data[at (w + delayRight)] * gainRight;
        const float yr = xr * fr.b0 + fr.b1 * r.x1 + fr.b2 * r.x2 - fr.a1 * r.y1 - fr.a2 * r.y2;
        r.x2 = r.x1;
        r.x1 = xr;
        r.y2 = r.y1;
        r.y1 = yr;
        right[i] = yr;
    }

    line.writeIndex = (std::uint64_t) w;
    stateLeft = l;
    stateRight = r;
}

} // namespace calvor::dsp
