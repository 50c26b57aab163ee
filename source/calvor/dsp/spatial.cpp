#include "calvor/dsp/spatial.h"

#include "calvor/dsp/biquadlanes.h"
#include "calvor/simd_sse.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
    params.sampleRate = math::internalSampleRate;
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
    recalculate (getPlacement(), clearLine);
}

SpatialSource::Placement SpatialSource::getPlacement() const noexcept
{
    Placement p;
    p.sampleRate = sampleRate;
    p.sourceX = sourceX;
    p.sourceY = sourceY;
    p.listenerX = listenerX;
    p.listenerY = listenerY;
    p.listenerAngle = listenerAngle;
    p.earDistance = earDistance;

    const float halfX = earDistance / 2.0f * std::cos (listenerAngle);
    const float halfY = earDistance / 2.0f * std::sin (listenerAngle);
    const float leftX = listenerX - halfX, leftY = listenerY - halfY;
    const float rightX = listenerX + halfX, rightY = listenerY + halfY;

    const float direction = std::atan2 (sourceY - listenerY, sourceX - listenerX);
    const float leftDirection = std::atan2 (-halfY, -halfX);
    const float rightDirection = std::atan2 (halfY, halfX);

    const float distanceLeft = boundedDistance (std::hypot (sourceX - leftX, sourceY - leftY));
    const float distanceRight = boundedDistance (std::hypot (sourceX - rightX, sourceY - rightY));

    p.delayLeft = delayInSamples (sampleRate, distanceLeft);
    p.delayRight = delayInSamples (sampleRate, distanceRight);
    p.gainLeft = earGain (direction - leftDirection);
    p.gainRight = earGain (direction - rightDirection);
    setDistanceFilter (p.filterLeft, distanceLeft);
    setDistanceFilter (p.filterRight, distanceRight);
    return p;
}

bool SpatialSource::isPlacementOf (const Placement& p) const noexcept
{
    // Bits, not values: the ears' directions tell -0 from +0.
    const float mine[] { sampleRate, sourceX, sourceY, listenerX, listenerY, listenerAngle, earDistance };
    const float its[] { p.sampleRate, p.sourceX, p.sourceY, p.listenerX, p.listenerY, p.listenerAngle, p.earDistance };
    return std::memcmp (mine, its, sizeof mine) == 0;
}

void SpatialSource::recalculate (const Placement& placement, bool clearLine)
{
    if (! isPlacementOf (placement))
    {
        recalculate (getPlacement(), clearLine);
        return;
    }

    delayLeft = placement.delayLeft;
    delayRight = placement.delayRight;
    const auto length = (std::size_t) std::max (delayLeft, delayRight) + 1;
    if (clearLine)
        line.resize (length);
    else
    {
        // Samples a longer line gains are zeros too.
        line.buffer.resize (length);
        line.writeIndex = 0;
    }

    gainLeft = placement.gainLeft;
    gainRight = placement.gainRight;
    filterLeft = placement.filterLeft;
    filterRight = placement.filterRight;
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

        left[i] = BiquadFilter::tick (fl, l, data[at (w + delayLeft)] * gainLeft);
        right[i] = BiquadFilter::tick (fr, r, data[at (w + delayRight)] * gainRight);
    }

    line.writeIndex = (std::uint64_t) w;
    stateLeft = l;
    stateRight = r;
}

namespace
{
constexpr int groupLanes = SpatialSource::groupSize;
constexpr int groupBlock = SpatialSource::maxGroupBlock;

/** One ear's samples of every source in the group, a row per source. */
using SourceRows = float[groupLanes][groupBlock];
/** The same samples a row per sample, one lane per source. */
using SampleRows = float[groupBlock][groupLanes];

/** The transposes between the two run four sources by four samples, in registers every x86-64
    processor has. */
using Rows = vec::Sse2;
constexpr int rowWidth = (int) Rows::width;
static_assert (rowWidth == 4, "the transposes are 4 x 4");
static_assert (groupLanes % rowWidth == 0 && groupBlock % rowWidth == 0, "whole 4 x 4 blocks");

/** rows[k][i] into lanes[i][k], four samples of four sources at a time; count is a multiple
    of four. */
void toLanes (const SourceRows& rows, SampleRows& lanes, int count) noexcept
{
    for (int q = 0; q < groupLanes; q += rowWidth)
        for (int i = 0; i < count; i += rowWidth)
        {
            auto r0 = Rows::load (rows[q] + i);
            auto r1 = Rows::load (rows[q + 1] + i);
            auto r2 = Rows::load (rows[q + 2] + i);
            auto r3 = Rows::load (rows[q + 3] + i);
            Rows::transpose (r0, r1, r2, r3);
            Rows::store (lanes[i] + q, r0);
            Rows::store (lanes[i + 1] + q, r1);
            Rows::store (lanes[i + 2] + q, r2);
            Rows::store (lanes[i + 3] + q, r3);
        }
}

/** Adds the first `sources` lanes of each sample into sum, lane after lane: four samples at a
    time, transposed so that each source's four samples are added in turn. */
void addLanes (const SampleRows& lanes, int sources, float* sum, int count) noexcept
{
    int i = 0;
    for (; i + rowWidth <= count; i += rowWidth)
    {
        Rows::Reg r[groupLanes];
        for (int q = 0; q < groupLanes; q += rowWidth)
        {
            r[q] = Rows::load (lanes[i] + q);
            r[q + 1] = Rows::load (lanes[i + 1] + q);
            r[q + 2] = Rows::load (lanes[i + 2] + q);
            r[q + 3] = Rows::load (lanes[i + 3] + q);
            Rows::transpose (r[q], r[q + 1], r[q + 2], r[q + 3]);
        }
        auto s = Rows::load (sum + i);
        for (int k = 0; k < sources; ++k)
            s = Rows::add (s, r[k]);
        Rows::store (sum + i, s);
    }
    for (; i < count; ++i)
        for (int k = 0; k < sources; ++k)
            sum[i] += lanes[i][k];
}

/** One ear's filters and memories, a lane per source. */
using EarLanes = simd::FilterLanes;
} // namespace

void SpatialSource::processGroup (SpatialSource* const* sources, const float* const* in, int sourceCount, int count,
    float* sumLeft, float* sumRight) noexcept
{
    processGroup (sources, in, sourceCount, count, sumLeft, sumRight, simd::Table::lanes());
}

void SpatialSource::processGroup (SpatialSource* const* sources, const float* const* in, int sourceCount, int count,
    float* sumLeft, float* sumRight, const simd::Lanes& lanes) noexcept
{
    sourceCount = std::clamp (sourceCount, 0, groupLanes);
    count = std::clamp (count, 0, groupBlock);

    // Each ear's input is its line read block-wise (the same reads as writing and reading sample
    // by sample); a source whose delays lie outside its line takes the per-sample path and its
    // output joins the lanes after the filters.
    const int rounded = (count + rowWidth - 1) / rowWidth * rowWidth;
    alignas (16) SourceRows readLeft, readRight;
    EarLanes earLeft, earRight;
    bool inLanes[groupLanes] {};
    for (int k = 0; k < sourceCount; ++k)
    {
        auto& s = *sources[k];
        const auto length = (std::int64_t) s.line.getLength();
        if (! (s.delayLeft >= 0 && s.delayRight >= 0 && s.delayLeft < length && s.delayRight < length))
        {
            s.process (in[k], readLeft[k], readRight[k], count);
            continue;
        }
        inLanes[k] = true;
        s.line.readDelayed (in[k], count, s.delayLeft, s.gainLeft, readLeft[k]);
        s.line.readDelayed (in[k], count, s.delayRight, s.gainRight, readRight[k]);
        s.line.writeBlock (in[k], count);
        earLeft.set (k, s.filterLeft, s.stateLeft);
        earRight.set (k, s.filterRight, s.stateRight);
    }
    // Lanes without a source, and the samples up to the next four, run on zeros.
    for (int k = 0; k < groupLanes; ++k)
    {
        const int from = k < sourceCount ? count : 0;
        std::fill (readLeft[k] + from, readLeft[k] + rounded, 0.0f);
        std::fill (readRight[k] + from, readRight[k] + rounded, 0.0f);
    }

    alignas (32) SampleRows lanesLeft, lanesRight;
    toLanes (readLeft, lanesLeft, rounded);
    toLanes (readRight, lanesRight, rounded);
    lanes.filter_lanes (earLeft, earRight, lanesLeft, lanesRight, count);

    for (int k = 0; k < sourceCount; ++k)
    {
        if (inLanes[k])
        {
            earLeft.get (k, sources[k]->stateLeft);
            earRight.get (k, sources[k]->stateRight);
            continue;
        }
        for (int i = 0; i < count; ++i)
        {
            lanesLeft[i][k] = readLeft[k][i];
            lanesRight[i][k] = readRight[k][i];
        }
    }

    addLanes (lanesLeft, sourceCount, sumLeft, count);
    addLanes (lanesRight, sourceCount, sumRight, count);
}

} // namespace calvor::dsp
