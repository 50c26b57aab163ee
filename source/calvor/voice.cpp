#include "calvor/voice.h"

#include "calvor/addsynth.h"
#include "calvor/engine.h"

#include <algorithm>
#include <cmath>

namespace calvor
{

Voice::Voice (Engine& e)
    : engine (e)
{
}

int Voice::getKey() const noexcept
{
    return state.pipe == nullptr ? -1 : state.pipe->synth.note_min + state.pipe->noteIndex;
}

bool Voice::isForNote (int key) const noexcept
{
    return state.pipe != nullptr && getKey() == key;
}

namespace
{
/** Half a period of the pipe, the time its speech takes to reach the mouth, within one second. */
std::int32_t speechDelayFor (float f) noexcept
{
    return (std::int32_t) juce::jmin (0.5f * math::internalSampleRate / f, (float) (Voice::speechDelayLength - 1));
}

/** Odd keys stand on the right of the chest, even keys on the left. */
float chestSide (int key) noexcept { return (key & 1) != 0 ? 1.0f : -1.0f; }
/** How many keys out from the middle of the chest (key 65) the pipe stands. */
float chestDistance (int key) noexcept { return (float) std::abs (key - 65); }

/** The source's position for a pipe: out from the middle by its key, farther for lower ranks. */
void placeOnChest (dsp::SpatialSource& source, int key, const Addsynth& synth) noexcept
{
    source.sampleRate = math::internalSampleRate;
    source.sourceX = ((float) synth.fd * 0.15f / (float) synth.fn) * chestSide (key) * chestDistance (key);
    source.sourceY = 5.0f;
}

/** The chiff's envelope times and frequency for a pipe of frequency f. */
void tuneChiff (dsp::Chiff& chiff, float f) noexcept
{
    chiff.setAttack (5.0f / f);
    chiff.setDecay (100.0f / f);
    chiff.setSustain (0.01f);
    chiff.setRelease (100.0f / f);
    chiff.setFrequency (f);
}

/** The chiff's level before the stop's chiff: higher pipes chiff louder. */
float chiffScale (float f) noexcept { return 1.0f - std::exp (-f / 3000.0f); }
} // namespace

std::size_t Voice::placementLineFor (int key, const Addsynth& synth)
{
    dsp::SpatialSource source;
    placeOnChest (source, key, synth);
    source.recalculate();
    return source.line.getLength();
}

void Voice::reserveFor (float lowestFrequency, std::size_t placementLine)
{
    // Room made once here, its pages touched, so that no note allocates or faults while playing;
    // only the capacity grows, so a pipe sounding through a new preparation keeps its line.
    auto& line = spatialSource.line.buffer;
    if (line.capacity() < placementLine)
    {
        const auto length = line.size();
        line.resize (placementLine);
        line.resize (length);
    }
    // An idle voice's line holds only zeros, so it may take the whole length now: its starts
    // then shorten the line instead of lengthening it, which writes zeros over what it gains
    // (the first chord of a full organ would write them for every voice in one block).
    if (state.pipe == nullptr && line.size() < placementLine)
        line.resize (placementLine);
    if (! (lowestFrequency > 0.0f))
        return;
    const auto length = (std::size_t) speechDelayFor (lowestFrequency) + 1;
    if (speechDelay.getLength() < length)
        speechDelay.resize (length);
    chiff.reserveLoop (dsp::Chiff::loopLengthFor (lowestFrequency));
}

Pipewave::VoiceStart Voice::startFor (const Pipewave& pipe)
{
    Pipewave::VoiceStart start;
    const float f = pipe.getPipeFrequency();
    if (! (std::isfinite (f) && f > 0.0f))
        return start;

    dsp::Chiff chiff { 1 };
    tuneChiff (chiff, f);
    dsp::SpatialSource source;
    placeOnChest (source, pipe.synth.note_min + pipe.noteIndex, pipe.synth);

    start.made = true;
    start.frequency = f;
    start.chiffScale = chiffScale (f);
    start.chiff = chiff.getTuning();
    start.placement = source.getPlacement();
    return start;
}

void Voice::trigger (const Pipewave::State& newState)
{
    state = newState;

    // What depends on the pipe alone comes from the pipe, made when it was generated; the chiff
    // and the placement check that it was made for what they are set to now.
    const float f = state.pipe->getPipeFrequency();
    const auto& start = state.pipe->voiceStart;
    const bool startMade = start.made && start.frequency == f;
    delaySamples = speechDelayFor (f);
    reserveFor (f);
    // The delay's first reads reach back over the samples written last, which read as zeros
    // until this pipe has written them; later ones read this pipe's own sound.
    speechFilled = 0;

    tuneChiff (chiff, f);
    chiff.setGain (juce::jmin (1.0f, (startMade ? start.chiffScale : chiffScale (f)) * (state.chiff * 0.02f)));
    chiff.trigger (start.chiff);

    const int key = getKey();
    chestPosition = juce::jlimit (0.0f, 1.0f, (chestSide (key) * chestDistance (key) + 30.0f) / 60.0f);

    placeOnChest (spatialSource, key, state.pipe->synth);
    spatialSource.recalculate (start.placement, false);
    placementWritten = false;
    chiffQuietSamples = 0;

    tailSamples = (std::int64_t) spatialSource.line.getLength() + 2 * (std::int64_t) delaySamples + 32;
}

void Voice::release()
{
    if (state.stage == Pipewave::State::Over)
        return;

    if (state.pipe != nullptr)
        state.pipe->release (state);
    chiff.release();
}

void Voice::reset()
{
    // An idle voice's placement line holds only zeros, so that a start need not clear it (the
    // first chord of a full organ would clear megabytes in one block). A voice that ran out has
    // drained its pipe, so what it wrote last while its chiff was silent is zeros already.
    if (placementWritten)
        spatialSource.line.clearOlderThan (isOver() ? (std::size_t) chiffQuietSamples : 0);

    if (state.pipe != nullptr)
        state.pipe->releaseUse();
    state = Pipewave::State();
    stopIndex = -1;
    std::fill (std::begin (buffer), std::end (buffer), 0.0f);
    dsp::BiquadFilter::resetState (spatialSource.filterLeft, spatialSource.stateLeft);
    dsp::BiquadFilter::resetState (spatialSource.filterRight, spatialSource.stateRight);
    tailSamples = 0;
}

static_assert (Pipewave::blockSize == Voice::blockSize, "a pipe's play fills the voice's buffer exactly");

void Voice::process (float* left, float* right)
{
    renderMono();

    if (left != right)
    {
        spatialSource.process (buffer, left, right, blockSize);
        placementWritten = true;
    }
    else
        std::copy (std::begin (buffer), std::end (buffer), left);
}

void Voice::renderMono() noexcept
{
    renderPipe();
    chiff.process (buffer, blockSize);
}

int Voice::renderMonoGroup (Voice*& walk, Voice** members) noexcept
{
    int count = 0;
    for (; walk != nullptr && count < groupSize; walk = walk->next, ++count)
    {
        walk->renderMono();
        members[count] = walk;
    }
    return count;
}

void Voice::renderPipe() noexcept
{
    std::fill (std::begin (buffer), std::end (buffer), 0.0f);
    const float g = state.gain;

    // Once the pipe is over, silence runs through the speech delay until its tail has drained.
    if (state.stage == Pipewave::State::Over)
        tailSamples -= juce::jmin (tailSamples, (std::int64_t) blockSize);
    else if (state.pipe != nullptr)
        state.pipe->play (state, buffer);

    speechDelay.delayInPlace (buffer, blockSize, delaySamples, g, speechFilled);
    speechFilled = std::min<std::uint64_t> (speechFilled + blockSize, speechDelay.getLength());

    chiffQuietSamples = chiff.isActive() ? 0 : chiffQuietSamples + blockSize;
}

void Voice::resetAndReturnToPool()
{
    reset();
    engine.getVoicePool().append (this);
}

//==============================================================================
VoicePool::VoicePool (Engine& e, int count)
    : engine (e),
      voices ((size_t) juce::jmax (0, count), Voice (e))
{
    for (auto& voice : voices)
    {
        voice.prev = lastFree;
        if (lastFree != nullptr)
            lastFree->next = &voice;
        else
            firstFree = &voice;
        lastFree = &voice;
    }
}

VoicePool::~VoicePool()
{
    for (auto& voice : voices)
        if (voice.state.pipe != nullptr)
            voice.state.pipe->releaseUse();
}

Voice* VoicePool::trigger (const Pipewave::State& state)
{
    if (firstFree == nullptr || state.pipe == nullptr)
        return nullptr;

    // A pipe without a finite positive pitch would give infinite chiff times and an unbounded
    // speech delay: it never sounds.
    const float f = state.pipe->getPipeFrequency();
    if (! std::isfinite (f) || f <= 0.0f)
        return nullptr;

    // The voice holds a use of the wave until it is reset; a pipe being regenerated refuses it.
    if (! state.pipe->acquire())
        return nullptr;

    auto* voice = firstFree;
    firstFree = voice->next;
    if (voice == lastFree)
        lastFree = voice->prev;
    if (voice->prev != nullptr)
        voice->prev->next = voice->next;
    if (voice->next != nullptr)
        voice->next->prev = voice->prev;
    voice->prev = voice->next = nullptr;

    voice->trigger (state);
    ++activeCount;
    return voice;
}

void VoicePool::resetAndReturnToPool (Voice* voice)
{
    voice->resetAndReturnToPool();
}

void VoicePool::reserveFor (float lowestFrequency, std::size_t placementLine)
{
    for (auto& voice : voices)
        voice.reserveFor (lowestFrequency, placementLine);
}

void VoicePool::append (Voice* voice) noexcept
{
    if (firstFree == nullptr)
    {
        firstFree = voice;
        voice->prev = nullptr;
        voice->next = nullptr;
    }
    else
    {
        voice->prev = lastFree;
        voice->next = lastFree->next;
        lastFree->next = voice;
    }
    lastFree = voice;
    --activeCount;
}

} // namespace calvor
