#pragma once

#include "calvor/addsynth.h"
#include "calvor/dsp/chiff.h"
#include "calvor/dsp/spatial.h"
#include "calvor/math.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

namespace calvor
{

namespace math
{
/** Fast 2^x: a fourth-order polynomial on the fractional part, scaled by the power of two of
    the integer part. x is limited to -126 .. 127 (a NaN counts as -126), so the result is
    always a finite, positive normal float. Any thread. */
inline float exp2ap (float x) noexcept
{
    if (! (x >= -126.0f))
        x = -126.0f;
    else if (x > 127.0f)
        x = 127.0f;

    const int i = (int) std::floor (x);
    const float d = x - (float) i;
    return std::ldexp (1.0f + d * (0.693f + d * (0.2416f + d * (0.0517f + d * 0.0137f))), i);
}

/** sin (2 pi t) for |t| < 2^31, within 2e-7 of the exact value, in a form the compiler turns
    into vector code. Whole turns are removed exactly (truncation, then the nearest half turn),
    the rest is folded into a quarter turn, where an odd Taylor polynomial up to the 11th power
    is accurate to 6e-8. Any thread. */
inline float sinTurns (float t) noexcept
{
    const float y0 = t - (float) (int) t; // (-1, 1), exact
    const float y = y0 - (float) (int) (y0 + y0); // [-0.5, 0.5], exact
    const float a = 0.25f - std::abs (std::abs (y) - 0.25f); // [0, 0.25]: same sine as |y|

    constexpr float c1 = math::twoPi<float>;
    constexpr float c3 = -41.3417022404f;
    constexpr float c5 = 81.6052492761f;
    constexpr float c7 = -76.7058597531f;
    constexpr float c9 = 42.0587658066f;
    constexpr float c11 = -15.0946425768f;
    const float z = a * a;
    return std::copysign (a * (c1 + z * (c3 + z * (c5 + z * (c7 + z * (c9 + z * c11))))), y);
}
} // namespace math

/**
    One organ pipe of a rank: the sound of one note, generated once by additive synthesis from a
    stop definition and then played by voices.

    The wave has an attack, played once, and a loop of a whole number of periods that is stored
    `loopStep` times oversampled and played with a slow random pitch drift; the release fades the
    sound out over `releaseBlocks` blocks of 64 samples.

    Generation (`prepateToPlay`, `genwave`) runs on a worker thread, never while a voice plays
    the pipe. Playback (`trigger`, `release`, `play`) runs on the audio threads of any number of
    engines at once: it only reads the wave, and every voice holds its own State.
*/
class Pipewave
{
public:
    static constexpr int blockSize = math::subFrameSize;

    /** Longest attack or harmonic attack time taken from a definition, in seconds; longer or
        non-finite times are cut to it, negative ones count as 0. */
    static constexpr float maxAttackTime = 5.0f;
    /** Longest release time taken from a definition, in seconds (same rules). */
    static constexpr float maxReleaseTime = 30.0f;
    /** Full scale: no generated sample passes it in magnitude, whatever the definition's levels
        (a wave that would is scaled down to peak at it), and neither does what `play` adds for
        one pipe, which reads the wave at gains up to 1 and interpolates between neighbours. */
    static constexpr float maxPeak = 1.0f;

    /** The playback state of one sounding pipe: a plain value held by a voice. */
    struct State
    {
        enum Stage : std::int32_t
        {
            Idle = 0,
            Playing = 1,
            Releasing = 2,
            Over = 3
        };

        /** A position that is not set. */
        static constexpr int none = -1;

        Pipewave* pipe = nullptr;
        std::int32_t stage = Idle;
        int position = none;
        float fraction = 0.0f;
        float drift = 0.0f;
        int releasePosition = none;
        float releaseFraction = 0.0f;
        float releaseGain = 0.0f;
        std::int32_t releaseBlocksLeft = 0;
        float gain = 1.0f;
        float chiff = 0.0f;
        /** Relative pitch offset of the loop that the voice's stop asks for (0 in a new State; the
            division writes the stop's tuning): the stops that sound one pipe, or pipes of one
            pitch, draw against each other slowly instead of adding up as one. */
        float detune = 0.0f;
    };

    /** What a voice derives from the pipe alone when it starts it: its chiff's tuning and level
        and its placement, as `Voice::startFor` works them out for the frequency they hold. */
    struct VoiceStart
    {
        bool made = false;
        float frequency = 0.0f;
        float chiffScale = 0.0f;
        dsp::Chiff::Tuning chiff;
        dsp::SpatialSource::Placement placement;
    };

    /** Dirty, no wave. The definition must outlive the pipe. Any thread. */
    Pipewave (Addsynth& synth, int noteIndex, float frequency);

    Pipewave (const Pipewave&) = delete;
    Pipewave& operator= (const Pipewave&) = delete;

    /** The sounding frequency in Hz as stored. Any thread, lock-free. */
    float getPipeFrequency() const noexcept { return frequency.load (std::memory_order_relaxed); }

    /** Generates the wave unless it exists for this rate and is not dirty (a rate that compares
        unordered with the stored one counts as different). A pipe that a voice still plays is
        marked dirty and left for a later pass. Worker thread; allocates. */
    void prepateToPlay (float sampleRate);

    /** Generates the wave and playback parameters for the stored rate, then clears `dirty`.
        Worker thread; allocates. A pipe whose frequency is zero, negative or not finite, or whose
        curves would put a value that is not finite into the wave, gets a silent wave. A wave
        whose peak would pass `maxPeak` is scaled down to peak at it; any other wave is left as
        synthesised. */
    void genwave();

    /** The loop search: a length in stored samples (`length`) holding a whole number of periods
        (`periods`) whose frequency at the loop rate is close to `frequency`. The result always
        holds at least one period: a pipe too low for `maxLength` gets one period, at most one
        second long. A frequency that is not positive and finite gives 0 and 0. Any thread. */
    static void looplen (float frequency, float loopRate, int maxLength, int& length, int& periods) noexcept;

    /** Fills entries 0 to length - 1 of the envelope with a harmonic's attack envelope rising
        from 0 towards 1, overshooting for larger peaks. Any thread. */
    static void attgain (float* envelope, int length, float peak) noexcept;

    /** An empty State; playing this pipe when it is not dirty. Audio thread, lock-free. */
    State trigger() noexcept;

    /** Takes a use of the wave for a voice that is about to play it; false (and no use taken)
        when the pipe is dirty. Audio thread, lock-free.

        The protocol between voices and generation: a voice increments `users` and then reads
        `dirty`; generation stores `dirty` and then reads `users`. Both sides are sequentially
        consistent, so either the voice sees `dirty` and backs off, or generation sees the use
        and leaves the pipe dirty for a later pass. A wave is therefore never rebuilt while a
        voice can read it. */
    bool acquire() noexcept;
    /** Gives back a use taken by `acquire`. Audio thread, lock-free. */
    void releaseUse() noexcept;
    /** Any thread: the pipe still needs generating (a pipe without a wave is dirty too). */
    bool needsGenerating() const noexcept { return dirty.load(); }

    /** Asks for the release; it starts at the next `play`. Audio thread, lock-free. */
    void release (State& state) const noexcept;

    /** Adds the next 64 samples of the State's sound to `output` and moves the State on.
        Audio thread; no allocation, no lock, at most one random number per block. */
    void play (State& state, float* output) const noexcept;

    /** The generation random source of the calling thread (randomly seeded on first use); tests
        seed it for repeatable waves. Any thread; each thread has its own. */
    static juce::Random& getGenerationRandom() noexcept;

    /** A number uniform in [0, 1) from the one loop-drift source that every sounding pipe
        shares. Any thread, lock-free (one atomic step). */
    static float nextInstabilityRandom() noexcept;

    /** Restarts the shared loop-drift source from a seed, for repeatable tests. Any thread. */
    static void seedInstabilityRandom (std::uint64_t seed) noexcept;

    Addsynth& synth;
    int noteIndex;
    /** Written by a retune on the message thread; read by audio threads when a voice starts. */
    std::atomic<float> frequency;
    float sampleRate = 0.0f;
    /** Set by a retune (message thread) and by generation before it rebuilds; cleared by
        generation last; read by the audio threads before they take a use. */
    std::atomic<bool> dirty { true };
    /** Voices holding a use of the wave (see `acquire`). */
    std::atomic<int> users { 0 };
    // The wave and everything below are written only by generation, while the pipe is dirty and
    // no voice uses it (see `acquire`); the audio threads only read them.
    int attackLength = 0;
    int loopLength = 0;
    int loopStep = 1;
    int releaseBlocks = 1;
    float releaseDecay = 0.9f;
    float releaseDetune = 0.0f;
    float instability = 0.0f;
    std::vector<float> wave;
    int attackStart = 0;
    int loopStart = 0;
    int loopEnd = 0;
    /** Made with the wave, for the frequency generation read, so that the first chord of a full
        organ does not derive it for every pipe in one block; a voice takes it only when made for
        the frequency it reads (a retune in flight may differ). */
    VoiceStart voiceStart;

private:
    // Stages of genwave (worker thread).
    void setReleaseAndInstability (float fs) noexcept;
    void synthesiseHarmonics (const float* phase, float f, juce::Random& random);

    // Stages of play (audio thread): each reads or advances one part of the State.
    void startBlock (State& state) const noexcept;
    void playRelease (State& state, float* output) const noexcept;
    void playSounding (State& state, float* output) const noexcept;
    /** The loop read's step beyond `loopStep` stored samples per output sample: `extra` stored
        samples plus a relative pitch offset, within [-1, 1] (0 for a NaN). */
    float readStep (float extra, float relative) const noexcept;
    /** Adds a block of the attack, scaled by a gain that falls by `gainStep` per sample; returns
        the next position. */
    int readAttack (float* output, int position, float& gain, float gainStep) const noexcept;
    /** Adds a block of the loop read by linear interpolation at `loopStep` + `step` stored
        samples per output sample (`step` within [-1, 1]), scaled as above when `fading` (a held
        pipe plays at unity); returns the next position. */
    template <bool fading>
    int readLoop (float* output, int position, float& fraction, float step, float& gain, float gainStep) const noexcept;
    /** The carries of the fraction that a loop read must test for. */
    enum class Carries
    {
        forward,
        backward,
        both
    };
    template <bool fading, Carries carries>
    int readLoopRuns (float* output, int position, float& fraction, float step, float& gain, float gainStep) const noexcept;
};

} // namespace calvor
