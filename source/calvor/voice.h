#pragma once

#include "calvor/dsp/chiff.h"
#include "calvor/dsp/delay.h"
#include "calvor/dsp/spatial.h"
#include "calvor/math.h"
#include "calvor/pipewave.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace calvor
{

class Addsynth;
class Engine;

/**
    One sounding pipe: its playback state, the pipe's speech delay of half a period, its chiff,
    its place on the wind chest and its two-ear placement.

    Audio thread only; a voice lives on exactly one intrusive list at a time, the pool's free
    list or one division's list of sounding voices.
*/
class Voice
{
public:
    static constexpr int blockSize = math::subFrameSize;
    /** The longest speech delay, in samples: one second. */
    static constexpr int speechDelayLength = (int) math::internalSampleRate;

    explicit Voice (Engine& engine);
    Voice (const Voice& other) = default;
    Voice& operator= (const Voice&) = delete;

    /** Sizes the speech delay and the chiff's loop for pipes down to this frequency, and makes
        room in the placement's line for `placementLine` samples, so that no note of the organ
        makes them grow while it plays. Host's thread, while preparing. */
    void reserveFor (float lowestFrequency, std::size_t placementLine = 0);

    /** The length of the placement's line for the pipe of this key in a rank of this definition.
        Host's thread (allocates). */
    static std::size_t placementLineFor (int key, const Addsynth& synth);

    /** What `trigger` derives from the pipe alone, for the pipe's present frequency; not made
        for a frequency that is not finite and positive. Generation's worker thread (allocates). */
    static Pipewave::VoiceStart startFor (const Pipewave& pipe);

    /** Starts the pipe of the given state (a pipe set, stage Playing, finite positive frequency)
        on a free voice (new or `reset`: its placement line holds only zeros, so it is not
        cleared here). A pipe lower than any the voice was sized for lengthens its lines here
        (allocating), as a pipe farther off than any before lengthens the spatial line. */
    void trigger (const Pipewave::State& state);
    /** Starts the pipe's and the chiff's release; nothing when the stage is already Over. */
    void release();
    /** Back to free: no pipe, no sound in its buffer, the placement's filters and line cleared
        (the line only where it may hold sound). The speech delay and the chiff's loop keep
        their old samples: the next pipe reads them as zeros. */
    void reset();
    /** Renders one sub-frame into left and right (64 samples each; the same buffer may be given
        twice, then the mono sound is written into it without placement). */
    void process (float* left, float* right);
    /** The part of `process` before placement: the pipe, its speech delay and its chiff, mono,
        into `buffer`; the owner places it (a division places eight voices at once with
        `dsp::SpatialSource::processGroup`). Audio thread. */
    void renderMono() noexcept;
    /** Voices that `renderMonoGroup` renders at once. */
    static constexpr int groupSize = dsp::SpatialSource::groupSize;
    /** `renderMono` for the next `groupSize` voices of a walk along a list (fewer at its end):
        fills members with them, moves `walk` past them and returns how many there are. Audio
        thread. */
    static int renderMonoGroup (Voice*& walk, Voice** members) noexcept;

    bool isOver() const noexcept { return state.stage == Pipewave::State::Over && tailSamples == 0; }
    bool isActive() const noexcept { return state.stage == Pipewave::State::Playing; }
    bool isForNote (int key) const noexcept;
    /** The MIDI key of the voice's pipe. */
    int getKey() const noexcept;

    /** With the voice unlinked from its division: reset, then back to the engine's pool. */
    void resetAndReturnToPool();

    // Written and read on the audio thread only, once the pool is prepared (the list links
    // included: a voice moves between the pool and a division within a block).
    Voice* prev = nullptr;
    Voice* next = nullptr;
    Engine& engine;
    Pipewave::State state;
    std::int32_t stopIndex = -1;
    float buffer[blockSize] {};
    dsp::DelayLine speechDelay { 1 };
    /** How many of the speech delay's newest samples this pipe wrote: older ones read as zeros,
        so a start need not clear the line. */
    std::uint64_t speechFilled = 0;
    std::int32_t delaySamples = 0;
    dsp::Chiff chiff { 1 };
    float chestPosition = 0.0f;
    dsp::SpatialSource spatialSource;
    std::int64_t tailSamples = 0;
    /** Whether this pipe's sound went through the placement (a mono render leaves the line
        untouched), and for how many samples up to now the chiff has added nothing: what
        `reset` needs to know whether the line still holds anything but zeros. */
    bool placementWritten = false;
    std::int64_t chiffQuietSamples = 0;

private:
    /** `renderMono` without the chiff. */
    void renderPipe() noexcept;
};

/**
    The engine's fixed stock of voices. A division takes a voice for every pipe it starts and
    gives it back when the pipe has died away; an empty pool leaves the pipe silent.

    Audio thread only, except `activeCount`, which any thread may read.
*/
class VoicePool
{
public:
    VoicePool (Engine& engine, int count);
    /** Gives back the pipe uses of voices still sounding, so their pipes can be regenerated. */
    ~VoicePool();

    /** Takes the longest-idle voice and starts the state on it; null when none is free or the
        pipe's frequency is not finite and positive. */
    Voice* trigger (const Pipewave::State& state);
    /** The same as the voice's own `resetAndReturnToPool`. */
    void resetAndReturnToPool (Voice* voice);

    int getActiveCount() const noexcept { return activeCount.load(); }

    /** Sizes every voice for pipes down to this frequency and for placement lines of this
        length (see `Voice::reserveFor`). Host's thread, while preparing; never while rendering. */
    void reserveFor (float lowestFrequency, std::size_t placementLine = 0);

    Engine& engine;
    std::vector<Voice> voices;
    Voice* firstFree = nullptr;
    Voice* lastFree = nullptr;
    /** Written by the audio thread as voices start and end; read by the editor's voice count. */
    std::atomic<std::int32_t> activeCount { 0 };

private:
    friend class Voice;
    void append (Voice* voice) noexcept;
};

} // namespace calvor
