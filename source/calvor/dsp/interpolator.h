#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace calvor::dsp
{

/**
    Multi-channel resampler from the internal rate to the host rate by 4-point, third-order
    Lagrange interpolation, one sample frame at a time.

    Each channel keeps its last four input samples twice over (slots 0..3 and 4..7), so the
    four floats from `writeIndex` on are always the window in time order, oldest first.
    The caller drives it: while `canRead` is false it writes input frames, then it reads one
    output frame. The output lies between the second-oldest and the second-newest sample.

    Audio thread only (and the preparation call before rendering starts). Construction and
    `setNumberOfChannels` allocate; nothing else does.
*/
class Interpolator
{
public:
    /** `channels` rings of zeros, phase 0. Message or construction thread. */
    Interpolator (float ratio, std::size_t channels);

    /** Resizes and zeroes every ring; write index and phase go to 0. Allocates when the
        number grows; not while rendering. */
    void setNumberOfChannels (std::size_t channels);

    /** Zeroes every ring, write index and phase 0; the ratio stays. Audio thread. */
    void reset() noexcept;

    /** True when an output frame can be read (phase < 1). Audio thread. */
    bool canRead() const noexcept { return phase < 1.0f; }

    /** True when an input frame must be written first (phase >= 1). Audio thread. */
    bool canWrite() const noexcept { return phase >= 1.0f; }

    /** Reads channels 0 and 1 and advances, when readable; returns whether it read.
        Audio thread. */
    bool read (float& left, float& right) noexcept;

    /** Reads every channel into out[0..channels-1] and advances, when readable; returns
        whether it read. Audio thread. */
    bool readAllChannels (float* out) noexcept;

    /** The interpolation of one channel at the present phase; no test, no advance.
        Audio thread. */
    float readUnchecked (std::size_t channel) const noexcept;

    /** Straight-line p0 + (p1 - p0) * phase of one channel; no test, no advance.
        Audio thread. */
    float readLinearUnchecked (std::size_t channel) const noexcept;

    /** Advances the phase by the ratio. Audio thread. */
    void readIncrement() noexcept { phase += ratio; }

    /** Writes channels 0 and 1 and steps the ring, when writable; returns whether it wrote.
        Audio thread. */
    bool write (float left, float right) noexcept;

    /** Writes in[c] into every channel c and steps the ring, when writable; returns whether
        it wrote. Audio thread. */
    bool writeAllChannels (const float* in) noexcept;

    /** Stores one channel's sample in the slot the next step replaces; no test, no step.
        Audio thread. */
    void writeUnchecked (float sample, std::size_t channel) noexcept
    {
        auto& ring = rings[channel];
        ring[(std::size_t) writeIndex] = sample;
        ring[(std::size_t) writeIndex + 4] = sample;
    }

    /** Steps the ring by one input sample: write index on modulo 4, phase down by 1.
        Audio thread. */
    void writeIncrement() noexcept
    {
        writeIndex = (writeIndex + 1) & 3;
        phase -= 1.0f;
    }

    /** Number of channels. Audio thread. */
    std::size_t getNumberOfChannels() const noexcept { return rings.size(); }

    /** The cubic through p0..p3 evaluated at t in [0, 1) between p1 and p2. */
    static float interpolate (const float* p, float t) noexcept;

    std::vector<std::array<float, 8>> rings;
    std::int32_t writeIndex = 0;
    float phase = 0.0f;
    /** Input samples per output sample (internal rate / host rate); set by the owner. */
    float ratio;
};

} // namespace calvor::dsp
