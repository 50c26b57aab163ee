#pragma once

#include "calvor/dsp/delay.h"
#include "calvor/dsp/filter.h"
#include "calvor/math.h"
#include "calvor/simd.h"

#include <cstdint>

namespace calvor::dsp
{

/**
    Places a mono source in the stereo image with a two-ear model in a plane. Each ear hears the
    source after the travel time of sound over its own distance (330 m/s), with a gain from the
    source's direction relative to the ear, through a low-pass that closes with distance.

    Positions are in metres, angles in radians counter-clockwise from the positive x axis. The
    owner writes the position fields and calls `recalculate`; the derived fields are valid only
    after that.

    Far and undefined positions are bounded: an ear distance beyond `maxDistance`, or one that
    is not a number or infinite, counts as `maxDistance`, so at the internal rate no delay
    exceeds about 20000 samples and the distance filter stays stable; every delay is
    further limited to 0..`maxDelay` samples whatever `sampleRate` holds. An ear whose direction
    to the source is undefined gets the gain of a source at right angles (0.65).

    Used on the audio thread of its voice. `process`, `tick` and `reset` never allocate;
    `recalculate` allocates only when the line must grow beyond any length it had before.
*/
class SpatialSource
{
public:
    static constexpr float speedOfSound = 330.0f;
    /** Farthest distance from an ear that counts, in metres. */
    static constexpr float maxDistance = 150.0f;
    /** Longest delay of either ear, in samples (one second at the internal rate). */
    static constexpr std::int32_t maxDelay = (std::int32_t) math::internalSampleRate;

    /** Defaults (source and listener at the origin, ears 0.3 m apart), then `recalculate`.
        Construction thread. */
    SpatialSource();

    /** Derives the line length, delays, gains and filters from the position fields; clears
        the line (unless the owner knows it holds only zeros: `clearLine` false) and keeps the
        filter memories. Audio thread (may grow the line). */
    void recalculate (bool clearLine = true);

    /** What `recalculate` derives from the position fields: the same for every start of a pipe
        at one place, so worked out once per pipe off the audio thread and taken over by each
        start (see `recalculate (const Placement&, bool)`). */
    struct Placement
    {
        /** The position fields it was derived from. */
        float sampleRate = 0.0f, sourceX = 0.0f, sourceY = 0.0f;
        float listenerX = 0.0f, listenerY = 0.0f, listenerAngle = 0.0f, earDistance = 0.0f;

        std::int32_t delayLeft = 0, delayRight = 0;
        float gainLeft = 0.0f, gainRight = 0.0f;
        BiquadFilter::Spec filterLeft, filterRight;
    };

    /** The placement of the present position fields. Any thread. */
    Placement getPlacement() const noexcept;

    /** `recalculate`, taking what a placement holds instead of deriving it: bit for bit the same
        when the placement was made from the present position fields; any other placement is
        ignored and everything derived. Audio thread (may grow the line). */
    void recalculate (const Placement& placement, bool clearLine = true);

    /** Clears the line and both filter memories. Audio thread. */
    void reset() noexcept;

    /** One sample: writes `in`, then reads, scales and filters each ear. Audio thread. */
    void tick (float in, float& left, float& right) noexcept;

    /** `tick` over count samples; `in` is only read, both outputs are overwritten.
        Audio thread. */
    void process (const float* in, float* left, float* right, int count) noexcept;

    /** Sources that `processGroup` places at once: the ears' filters run a source a lane. */
    static constexpr int groupSize = simd::filterLanes;
    /** The longest block `processGroup` takes: a sub-frame. */
    static constexpr int maxGroupBlock = math::subFrameSize;

    /** `process` for up to `groupSize` sources at once, each from its own input, with their
        outputs added into sumLeft and sumRight source after source: bit for bit the sums of
        each source's `process` added in turn. The ears' filters run in the lanes of vector
        registers, each lane doing one source's arithmetic in the same order, so that the
        filters' recursions overlap instead of waiting on each other. The sums may not alias an
        input; count is 0 to `maxGroupBlock`. Audio thread. */
    static void processGroup (SpatialSource* const* sources, const float* const* in, int sourceCount, int count,
        float* sumLeft, float* sumRight) noexcept;

    /** `processGroup` with the ears' filters run by the given family's `filter_lanes` (only one
        this processor runs); every family gives the same sums. The one above takes the family
        chosen for the processor (`simd::Table::lanes`). Audio thread. */
    static void processGroup (SpatialSource* const* sources, const float* const* in, int sourceCount, int count,
        float* sumLeft, float* sumRight, const simd::Lanes& lanes) noexcept;

    float sampleRate = math::internalSampleRate;
    float sourceX = 0.0f, sourceY = 0.0f;
    float listenerX = 0.0f, listenerY = 0.0f;
    float listenerAngle = 0.0f;
    float earDistance = 0.3f;

    DelayLine line { 1024 };
    std::int32_t delayLeft = 0, delayRight = 0;
    float gainLeft = 0.0f, gainRight = 0.0f;
    BiquadFilter::Spec filterLeft, filterRight;
    BiquadFilter::State stateLeft, stateRight;

private:
    bool isPlacementOf (const Placement& placement) const noexcept;
};

} // namespace calvor::dsp
