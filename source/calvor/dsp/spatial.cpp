#include "calvor/dsp/spatial.h"

#include "calvor/dsp/biquadlanes.h"

#include "calvor/dsp/reversedruns.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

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

/** rows[k][i] into lanes[i][k], four samples of four sources at a time; count is a multiple
    of four. */
void toLanes (const SourceRows& rows, SampleRows& lanes, int count) noexcept
{
    for (int q = 0; q < groupLanes; q += 4)
        for (int i = 0; i < count; i += 4)
        {
            __m128 r0 = _mm_load_ps (rows[q] + i);
            __m128 r1 = _mm_load_ps (rows[q + 1] + i);
            __m128 r2 = _mm_load_ps (rows[q + 2] + i);
            __m128 r3 = _mm_load_ps (rows[q + 3] + i);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _mm_store_ps (lanes[i] + q, r0);
            _mm_store_ps (lanes[i + 1] + q, r1);
            _mm_store_ps (lanes[i + 2] + q, r2);
            _mm_store_ps (lanes[i + 3] + q, r3);
        }
}

/** Adds the first `sources` lanes of each sample into sum, lane after lane: four samples at a
    time, transposed so that each source's four samples are added in turn. */
void addLanes (const SampleRows& lanes, int sources, float* sum, int count) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        __m128 r[groupLanes];
        for (int q = 0; q < groupLanes; q += 4)
        {
            r[q] = _mm_load_ps (lanes[i] + q);
            r[q + 1] = _mm_load_ps (lanes[i + 1] + q);
            r[q + 2] = _mm_load_ps (lanes[i + 2] + q);
            r[q + 3] = _mm_load_ps (lanes[i + 3] + q);
            _MM_TRANSPOSE4_PS (r[q], r[q + 1], r[q + 2], r[q + 3]);
        }
        __m128 s = _mm_loadu_ps (sum + i);
        for (int k = 0; k < sources; ++k)
            s = _mm_add_ps (s, r[k]);
        _mm_storeu_ps (sum + i, s);
    }
    for (; i < count; ++i)
        for (int k = 0; k < sources; ++k)
            sum[i] += lanes[i][k];
}

/** One ear's filters and memories, a lane per source. */
using EarLanes = BiquadLanes<groupLanes>;

/** Both ears of every lane over count samples, in place: four independent recursions a step. */
void filterLanes (EarLanes& left, EarLanes& right, SampleRows& samplesLeft, SampleRows& samplesRight, int count) noexcept
{
    auto l0 = left.loadFour (0), l1 = left.loadFour (4), r0 = right.loadFour (0), r1 = right.loadFour (4);
    for (int i = 0; i < count; ++i)
    {
        _mm_store_ps (samplesLeft[i], l0.tick (_mm_load_ps (samplesLeft[i])));
        _mm_store_ps (samplesLeft[i] + 4, l1.tick (_mm_load_ps (samplesLeft[i] + 4)));
        _mm_store_ps (samplesRight[i], r0.tick (_mm_load_ps (samplesRight[i])));
        _mm_store_ps (samplesRight[i] + 4, r1.tick (_mm_load_ps (samplesRight[i] + 4)));
    }
    left.storeFour (0, l0);
    left.storeFour (4, l1);
    right.storeFour (0, r0);
    right.storeFour (4, r1);
}

// The same filters with all eight lanes of an ear in one AVX register: half the instructions,
// and few enough registers that the memories stay in them. Compiled for AVX here and called
// only where the processor has it.
__attribute__ ((target ("avx"))) void filterLanesWide (EarLanes& left, EarLanes& right, SampleRows& samplesLeft,
    SampleRows& samplesRight, int count) noexcept
{
    auto l = left.loadEight(), r = right.loadEight();
    for (int i = 0; i < count; ++i)
    {
        _mm256_store_ps (samplesLeft[i], l.tick (_mm256_load_ps (samplesLeft[i])));
        _mm256_store_ps (samplesRight[i], r.tick (_mm256_load_ps (samplesRight[i])));
    }
    left.storeEight (l);
    right.storeEight (r);
}
} // namespace

void SpatialSource::processGroup (SpatialSource* const* sources, const float* const* in, int sourceCount, int count,
    float* sumLeft, float* sumRight) noexcept
{
    processGroup (sources, in, sourceCount, count, sumLeft, sumRight, runs::wideAvailable());
}

void SpatialSource::processGroup (SpatialSource* const* sources, const float* const* in, int sourceCount, int count,
    float* sumLeft, float* sumRight, bool wideLanes) noexcept
{
    sourceCount = std::clamp (sourceCount, 0, groupLanes);
    count = std::clamp (count, 0, groupBlock);

    // Each ear's input is its line read block-wise (the same reads as writing and reading sample
    // by sample); a source whose delays lie outside its line takes the per-sample path and its
    // output joins the lanes after the filters.
    const int rounded = (count + 3) & ~3;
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
    if (wideLanes)
        filterLanesWide (earLeft, earRight, lanesLeft, lanesRight, count);
    else
        filterLanes (earLeft, earRight, lanesLeft, lanesRight, count);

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
