#pragma once

#include "calvor/dsp/adsrenv.h"
#include "calvor/dsp/delay.h"
#include "calvor/dsp/filter.h"
#include "calvor/math.h"

#include <atomic>
#include <cstdint>

namespace calvor::dsp
{

/**
    A random source that several audio threads may draw from at once without a lock.

    It runs the same 48-bit linear congruential sequence as juce::Random (so a given seed gives
    the same numbers as juce::Random with that seed) and keeps its state in one atomic word:
    a draw computes the next states from the one it read and publishes them with a single
    compare-and-swap, retrying when another thread got in first. Every state of the sequence is
    handed out exactly once, whichever threads draw.

    Any thread, lock-free, no allocation.
*/
class SharedRandom
{
public:
    /** Seeded randomly, as juce::Random's default constructor does. Any thread. */
    SharedRandom();
    explicit SharedRandom (std::int64_t seed) noexcept;

    /** Restarts the sequence; meant for tests. Any thread, lock-free. */
    void setSeed (std::int64_t seed) noexcept;

    /** One number, uniform in [0, 1). Any thread, lock-free. */
    float nextFloat() noexcept;

    /** `count` consecutive numbers of the sequence, uniform in [0, 1), taken in runs of up to
        64 with one atomic update per run. Any thread, lock-free. */
    void fill (float* dest, int count) noexcept;

private:
    static std::uint64_t step (std::uint64_t s) noexcept
    {
        return (s * 0x5deece66dull + 11) & 0xffffffffffffull;
    }

    static float toFloat (std::uint64_t s) noexcept;

    std::atomic<std::uint64_t> seed;
};

/**
    The noisy speech transient of a flue pipe: enveloped noise is injected into a delay loop
    tuned to the pipe's period, the loop is low-passed, and its output, shaped by a second
    envelope, is added to the voice's buffer. Runs at the fixed internal rate of 44100 Hz.

    What goes round the loop is also high-passed (first order, at a sixteenth of the pipe's
    frequency and never below 20 Hz), so the loop's gain is below 1 at every frequency and 0 at
    0 Hz: the noise that keeps flowing in while a note is held cannot pile up into a sub-audio
    drift. The loop's read delay counts the delay that both filters and the read's interpolation
    add at the pipe's frequency, so its resonance falls on the pipe's pitch rather than below it.

    Every chiff of the process draws its noise from one shared `SharedRandom`.

    Used on the audio thread of its engine; construction, copying and `reserveLoop` allocate
    the loop.
*/
class Chiff
{
public:
    static constexpr float sampleRate = math::internalSampleRate;
    /** Frequencies below this (and ones that are not a number) count as this: the loop holds
        one second, so a lower frequency would have a period longer than the loop. */
    static constexpr float minimumFrequency = 1.0f;

    /** Defaults: attack 0.01 s, decay 0.1 s, sustain 0.1, release 0.05 s, gain 1; both
        envelopes `Off`; a silent loop of `loopLength` samples (one second unless the owner
        sizes it for its pipes, see `reserveLoop`). Construction thread. */
    explicit Chiff (std::size_t loopLength = (std::size_t) sampleRate);

    /** The loop length a pipe of frequency f needs: its period with room for the filters'
        delay, at most one second. Any thread. */
    static std::size_t loopLengthFor (float f) noexcept;

    /** Lengthens the loop to at least `length` samples (clearing it); nothing when it is long
        enough. Allocates when it grows: the host's thread while preparing, or the audio thread
        for a pipe lower than any the loop was sized for. */
    void reserveLoop (std::size_t length);

    /** Times and sustain of the chiff envelope; take effect at the next `trigger`.
        Audio thread. */
    void setAttack (float seconds) noexcept { chiffTrigger.attack = seconds; }
    void setDecay (float seconds) noexcept { chiffTrigger.decay = seconds; }
    void setSustain (float level) noexcept { chiffTrigger.sustain = level; }
    void setRelease (float seconds) noexcept { chiffTrigger.release = seconds; }

    /** Output gain. Audio thread. */
    void setGain (float g) noexcept { gain = g; }

    /** Loop period 44100 / f and loop cutoff min (4 f, 19845 Hz), f being at least
        `minimumFrequency`; the cutoff takes effect at the next `trigger`. Audio thread. */
    void setFrequency (float f) noexcept;

    /** Starts both envelopes, computes the loop filters and the loop delay (`loopDelay`),
        clears the filters' memory and lets the loop's old samples read as zeros. Audio
        thread. */
    void trigger() noexcept;

    /** What `trigger` derives from the envelope times and the frequency, for a loop long enough
        for that frequency: the same for every start of a pipe, so worked out once per pipe off
        the audio thread and copied by each start (see `trigger (const Tuning&)`). */
    struct Tuning
    {
        /** What it was derived from: the envelope times, the period and the low-pass's
            parameters as `setFrequency` leaves them. */
        Envelope::Trigger times;
        float period = 0.0f;
        BiquadFilter::Spec filterSpec;

        Envelope noiseEnvelope;
        Envelope chiffEnvelope;
        float highPassPole = 0.0f;
        float highPassGain = 1.0f;
        /** The loop's read delay before a short loop limits it, and `loopDelay` from it. */
        double unlimitedDelay = 0.0;
        float loopDelay = 0.0f;
    };

    /** The tuning of the present times and frequency. Any thread. */
    Tuning getTuning() const noexcept;

    /** `trigger`, taking what a tuning holds instead of deriving it: bit for bit the same start
        when the tuning was made from the present times and frequency; any other tuning is
        ignored and `trigger` derives everything. Audio thread. */
    void trigger (const Tuning& tuning) noexcept;

    /** Releases both envelopes. Audio thread. */
    void release() noexcept;

    /** Clears the loop and the filters' memory; the envelopes run on. Audio thread. */
    void reset() noexcept;

    /** True until the chiff envelope is `Off`. Audio thread. */
    bool isActive() const noexcept { return chiffEnvelope.state != Envelope::Off; }

    /** Adds the chiff into `count` samples of buffer. Audio thread. */
    void process (float* buffer, int count) noexcept;

    /** The process-wide noise source of every chiff, created at its first use. Any thread. */
    static SharedRandom& getNoiseSource();

    Envelope noiseEnvelope;
    Envelope chiffEnvelope;
    Envelope::Trigger chiffTrigger { 0.01f, 0.1f, 0.1f, 0.05f };
    DelayLine loop;
    /** How many of the loop's newest samples the present note wrote (at most the loop's length):
        older ones read as zeros, so a start need not clear the loop. */
    std::uint64_t loopFilled = 0;
    /** The pipe's period in samples, 44100 / f; 0 until `setFrequency`. */
    float period = 0.0f;
    BiquadFilter::Spec filterSpec;
    BiquadFilter::State filterState;
    float gain = 1.0f;

    /** The loop's high-pass, y = highPassGain (x - x1) + highPassPole y1, set by `trigger`:
        its gain is (1 + pole) / 2 so that it never exceeds 1 (it reaches 1 only at 22050 Hz,
        where the low-pass is 0). */
    static constexpr float highPassRatio = 1.0f / 16.0f;
    static constexpr float minimumHighPass = 20.0f;
    float highPassPole = 0.0f;
    float highPassGain = 1.0f;
    float highPassX1 = 0.0f;
    float highPassY1 = 0.0f;

    /** Read delay of the loop in samples, set by `trigger`: with the one sample that reading
        before writing adds and the phase delay of the two filters and of the linear read at the
        pipe's frequency, a tone at that frequency goes round the loop in exactly one period. */
    float loopDelay = 0.0f;

private:
    static void tuneLoop (Tuning& tuning) noexcept;
    /** The read delay for a loop delay in samples, at the angular frequency w per sample. */
    static float readDelay (double delay, double w) noexcept;
    bool isTuningOf (const Tuning& tuning) const noexcept;
    template <bool steady>
    void runLoop (float* buffer, const float* noise, int count, float level) noexcept;
    /** runLoop in the branch given. */
    void run (float* buffer, const float* noise, int count, bool steady, float level) noexcept;
    /** Which of the loop's newest samples the reads take (1 the newest): the one at the read
        position and the next older, which is the newest again where the loop is only as long
        as the delay's whole part plus one. */
    struct ReadRanks
    {
        std::int64_t older, newer;
    };
    ReadRanks readRanks() const noexcept;
    /** The farther of the two: how many samples a note must have written before its reads take
        only its own. */
    std::int64_t oldestRead() const noexcept;
    /** Whether `process` would run the loop now, and in which branch. */
    bool sounds (bool& steady, float& level) const noexcept;
};

} // namespace calvor::dsp
