#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace calvor::dsp
{

/**
    A mono ring of float samples, written backwards: each write moves `writeIndex` one place
    down (wrapping from 0 to length - 1) and stores the sample there, so the sample written k
    writes before the newest lies at (writeIndex + k) modulo the length.

    Used on the audio thread of its owner; only the constructor and `resize` allocate. The
    length is at least 1: asking for 0 gives 1.
*/
class DelayLine
{
public:
    /** `length` zeros (at least one). Construction thread. */
    explicit DelayLine (std::size_t length);

    /** New length (at least one), every sample zero, `writeIndex` 0. Allocates only when the
        line grows beyond any length it had before. Audio thread allowed for that reason only
        where the owner accepts the growth. */
    void resize (std::size_t length);

    /** Every sample zero, `writeIndex` 0. Audio thread. */
    void reset() noexcept;

    /** Zeroes every sample but the `newest` written last (nothing when the line is no longer).
        Audio thread. */
    void clearOlderThan (std::size_t newest) noexcept;

    /** Stores the newest sample. Audio thread. */
    void write (float sample) noexcept
    {
        writeIndex = writeIndex == 0 ? buffer.size() - 1 : writeIndex - 1;
        buffer[(std::size_t) writeIndex] = sample;
    }

    /** The sample written `delay` writes before the newest (0 is the newest), taken modulo
        the length. Audio thread. */
    float readNearest (int delay) const noexcept
    {
        return buffer[wrap (delay)];
    }

    /** For each of count samples in order: write it, then replace it by the sample `delay`
        writes old times gain. The same as write and readNearest sample by sample, except that
        only the `filled` newest samples of the line count: older ones read as the zeros of a
        cleared line (an owner that counts what its present sound wrote need not clear the line
        when the sound starts). Audio thread. */
    void delayInPlace (float* samples, int count, int delay, float gain,
        std::uint64_t filled = ~std::uint64_t (0)) noexcept;

    /** The reads of writing `in` sample by sample: out[i] = the sample `delay` writes old once
        in[0..i] were written, times gain, for a delay of 0 to length - 1, reading samples older
        than the `filled` newest as zeros. The line itself is left as it is (`writeBlock` writes
        the block afterwards); out may not alias in. Audio thread. */
    void readDelayed (const float* in, int count, int delay, float gain, float* out,
        std::uint64_t filled = ~std::uint64_t (0)) const noexcept;

    /** Writes count samples in order, as that many `write` calls. Audio thread. */
    void writeBlock (const float* in, int count) noexcept;

    /** Linear blend between the samples `floor (delay)` and `floor (delay) + 1` writes old;
        a whole delay reads exactly that sample. Audio thread. */
    float read (float delay) const noexcept;

    /** Number of samples the line holds. Audio thread. */
    std::size_t getLength() const noexcept { return buffer.size(); }

    std::vector<float> buffer;
    std::uint64_t writeIndex = 0;

private:
    std::size_t wrap (int delay) const noexcept
    {
        const auto length = (std::int64_t) buffer.size();
        const auto k = (std::int64_t) writeIndex + (std::int64_t) delay;

        // The usual case, a delay within the line, needs no division.
        if (delay >= 0 && k < 2 * length)
            return (std::size_t) (k >= length ? k - length : k);

        const auto m = k % length;
        return (std::size_t) (m < 0 ? m + length : m);
    }
};

} // namespace calvor::dsp
