/*
 * Loads the organ's divisions from a JSON config, keeps the settings that persist, and renders
 * audio. Each sub-frame mixes every division at the internal rate. renderAtHostRate passes the mix
 * through the resampler set up by prepareToPlay, and in the stereo build the convolution reverb,
 * the volume and the level meters follow. Other threads queue notes with postNoteEvent and rooms
 * with postReverbIR. The audio thread takes both at the start of each process call: first the room
 * switch, then the notes in the order they were posted.
 */
#include "calvor/engine.h"

#include "calvor/globals.h"
#include "calvor/json.h"
#include "calvor/safefile.h"

#include <BinaryData.h>

#include <cmath>

namespace calvor
{

Engine::Engine()
    : Engine (*EngineGlobal::getInstance())
{
}

Engine::Engine (EngineGlobal& g)
    : global (g)
{
    // The sequencer is made last, so it is null while the divisions load; markRegistrationChanged
    // checks for that.
    populateDivisions();
    sequencer = std::make_unique<Sequencer> (*this, numSequencerSteps);
}

// Members go in reverse order: the sequencer, the divisions from the last to the first, then
// the voice pool.
Engine::~Engine() = default;

// A linear search: with duplicate names the first division wins, and no match gives nullptr.
Division* Engine::getDivisionByName (const juce::String& name) const
{
    for (auto* division : divisions)
        if (division->name == name)
            return division;
    return nullptr;
}

void Engine::markRegistrationChanged() noexcept
{
    if (sequencer != nullptr)
        sequencer->dirty = true;
}

//==============================================================================
void Engine::populateDivisions()
{
    // A custom config file, when it exists, replaces the embedded default entirely; the two are
    // never merged.
    const auto file = getCustomOrganConfigFile();

    if (file.existsAsFile())
    {
        // Only a regular file of a sane size is opened; anything else reads as empty, which
        // gives no divisions, as an unreadable file does.
        juce::MemoryBlock bytes;
        files::loadRegularFile (file, bytes);
        juce::MemoryInputStream stream (bytes, false);
        loadDivisionsFromConfig (stream);
    }
    else
    {
        juce::MemoryInputStream stream (BinaryData::default_organ_json, (size_t) BinaryData::default_organ_jsonSize, false);
        loadDivisionsFromConfig (stream);
    }

    // Runs only once every division from either source has been loaded.
    for (auto* division : divisions)
        division->populateLinkedDivisions();
}

void Engine::loadDivisionsFromConfig (juce::InputStream& stream)
{
    // A stream that cannot be read gives empty text, which does not parse: no divisions.
    const auto root = json::parse (stream.readEntireStreamAsString());

    if (const auto* divisionValues = root["divisions"].getArray())
    {
        for (const auto& value : *divisionValues)
        {
            // Entries that are not objects are skipped, so division indices count object entries
            // only; persistent state is matched to divisions by those indices.
            if (! json::isObject (value))
                continue;
            auto* division = divisions.add (new Division (*this, {}));
            division->initFromVar (value);
        }
    }

    const auto sequencerConfig = root["sequencer"];
    if (json::isObject (sequencerConfig))
    {
        const auto backward = sequencerConfig["backward_key"];
        const auto forward = sequencerConfig["forward_key"];
        // A key whose value is not an integer keeps whatever value it had.
        if (backward.isInt() || backward.isInt64())
            backwardKey = json::toInt (backward);
        if (forward.isInt() || forward.isInt64())
            forwardKey = json::toInt (forward);
    }
}

//==============================================================================
juce::var Engine::getPersistentState() const
{
    // The returned var holds the only reference to this object and frees it.
    auto* state = new juce::DynamicObject();
    state->setProperty ("midi_ctrl_channel", midiControlChannel.load());
    state->setProperty ("midi_swell_channel", midiSwellChannel.load());
    state->setProperty ("ir", currentIR.load());

    juce::Array<juce::var> divisionStates;
    for (auto* division : divisions)
        divisionStates.add (division->getPersistentState());
    state->setProperty ("divisions", divisionStates);
    state->setProperty ("sequencer", sequencer->getPersistentState());
    return juce::var (state);
}

void Engine::setPersistentState (const juce::var& state)
{
    // Anything but an object changes nothing, not even the channels.
    if (! json::isObject (state))
        return;

    // A channel outside 0 to 16 counts as missing (every channel), and so does a room index
    // outside the rooms (the first room). Other numbers that become integers are clamped into
    // the int range and taken without a range test.
    midiControlChannel = json::toMidiChannel (state["midi_ctrl_channel"]);
    midiSwellChannel = json::toMidiChannel (state["midi_swell_channel"]);
    const int ir = json::toInt (state["ir"]);
    // The room is posted rather than applied at once. For example, with three rooms a stored 5 or
    // -1 selects room 0.
    postReverbIR (juce::isPositiveAndBelow (ir, (int) global.irs.size()) ? ir : 0);
    sequencer->setPersistentState (state["sequencer"]);

    // Division states are restored only when the array holds exactly one entry per division,
    // because they are matched by position; any other length restores none.
    if (const auto* divisionStates = json::arrayOfSize (state["divisions"], (size_t) divisions.size()))
        for (int j = 0; j < divisions.size(); ++j)
            divisions[j]->setPersistentState (divisionStates->getReference (j));
}

//==============================================================================
void Engine::prepareToPlay (float hostSampleRate, int)
{
    // A host rate that is not finite and positive (or so small that the ratio overflows) would
    // never let the resampler's loop end.
    const float ratio = internalSampleRate / hostSampleRate;
    // On a bad rate the engine is left exactly as the last successful prepare set it.
    if (! std::isfinite (hostSampleRate) || hostSampleRate <= 0.0f || ! std::isfinite (ratio))
        return;

    global.updateStops (internalSampleRate);
    // The pool is sized from the lowest sounding pipe frequency and the longest placement line
    // found across all divisions.
    voicePool.reserveFor (getLowestPipeFrequency(), getLongestPlacementLine());
    {
#if ! CALVOR_MULTIBUS
        // The multibus build never runs its reverb: it keeps the responses as stored. Where the
        // host rate's versions cannot be made (no memory), the rooms play as stored too.
        std::shared_ptr<const IRsAtRate> irsAtRate;
        // Any exception leaves irsAtRate null, so configureReverb falls back to the stored buffers
        // at their own rate.
        try
        {
            irsAtRate = global.getIRsAtRate (hostSampleRate);
        }
        catch (...)
        {
        }
#endif
        // The swap and the reconfigure happen under the same lock that postReverbIR takes, so a
        // concurrent post never configures against a half-replaced set.
        const std::lock_guard<std::mutex> lock (irSwitchPostLock);
#if ! CALVOR_MULTIBUS
        hostRateIRs = std::move (irsAtRate);
#endif
        applyReverbIR (currentIR.load());
    }
    // Each prepare puts the wet level back to 0.25, whatever setReverbWet chose earlier.
    activeReverb().setDryWet (1.0f, 0.25f, true);
    resampler.ratio = ratio;
    // The ratio is internal samples per host sample; the reset drops samples buffered at the old
    // rate.
    resampler.reset();
    sampleRate = hostSampleRate;
}

void Engine::setVolume (float volume)
{
    volumeParameter[0].setValue (volume, false);
}

void Engine::setReverbWet (float wet)
{
    activeReverb().setDryWet (1.0f, wet, false);
}

float Engine::configureReverb (dsp::Convolver& target, int index) const
{
    const auto& irs = global.irs;
    if (! juce::isPositiveAndBelow (index, (int) irs.size()))
        return -1.0f;

    const auto& ir = irs[(size_t) index];
    // The host-rate version is used only if one was made and covers this index; otherwise the
    // stored buffer plays at irSampleRate.
    const bool atHostRate = hostRateIRs != nullptr && (size_t) index < hostRateIRs->buffers.size();
    const auto& buffer = atHostRate ? hostRateIRs->buffers[(size_t) index] : ir.buffer;
    const float rate = atHostRate ? hostRateIRs->sampleRate : EngineGlobal::irSampleRate;

    const int n = buffer.getNumSamples();
    // Rounds up to the next multiple of 4096 strictly above n. For example, 5000 gives 8192, 4096
    // gives 8192 and 0 gives 4096.
    target.setLength ((n + 4096) & ~4095);
    target.prepareToPlay (rate, (size_t) subFrameSize);
    target.setZeroDelay (ir.zeroDelay);
    target.setIR (buffer);
    // The result is the convolver's length in seconds, or -1 for a bad index, which callers test
    // before publishing.
    return (float) ((double) target.length() / (double) rate);
}

void Engine::applyReverbIR (int index)
{
    // An out-of-range index leaves the reverb and currentIR untouched.
    if (! juce::isPositiveAndBelow (index, (int) global.irs.size()))
        return;

#if ! CALVOR_MULTIBUS
    // A switch still waiting would otherwise replace this one at the next block.
    reverbs.reclaim();
#endif
    auto& inUse = activeReverb();
    const float seconds = configureReverb (inUse, index);
    reverbTailSamples.exchange (inUse.length());
    reverbLengthSeconds.store (seconds);
    currentIR.exchange (index);
}

void Engine::setReverbIR (int index)
{
    const std::lock_guard<std::mutex> lock (irSwitchPostLock);
    applyReverbIR (index);
}

void Engine::postReverbIR (int index)
{
    // Named before waiting for the lock, so readers of currentIR see the requested room at once.
    currentIR.exchange (index);
    const std::lock_guard<std::mutex> lock (irSwitchPostLock);
    // Again under the lock, so that of two posts from different threads the one that configures
    // last is also the one named.
    currentIR.exchange (index);

#if CALVOR_MULTIBUS
    applyReverbIR (index);
#else
    // The spare is either a switch not yet taken (withdrawn, so the last post wins) or the reverb
    // the audio thread gave up at the last switch, whose partition jobs configuring it retires.
    auto& spare = reverbs.reclaim();
    spare.lengthSeconds = configureReverb (spare.convolver, index);
    // Only a successfully configured spare is published; after a bad index the active reverb stays
    // in place.
    if (spare.lengthSeconds >= 0.0f)
        reverbs.publish();
#endif
}

float Engine::getReverbLengthInSeconds() const noexcept
{
    return reverbLengthSeconds.load();
}

void Engine::processPendingIRSwitchEvents()
{
#if ! CALVOR_MULTIBUS
    // The reference is taken before take(), because afterwards active() names the new reverb.
    auto& previous = reverbs.active().convolver;
    if (! reverbs.take())
        return;

    // The new room starts from silence, as a reverb given a new impulse response does; the dry
    // path and the wet level's smoothing go on as they were.
    auto& next = reverbs.active();
    next.convolver.copyDryWetFrom (previous);
    reverbTailSamples.exchange (next.convolver.length());
    reverbLengthSeconds.store (next.lengthSeconds);
#endif
}

void Engine::generateTremulant()
{
    // Every sample is written below, so the buffer need not be cleared first.
    tremulantBuffer.setNotClear();
    auto* samples = tremulantBuffer.getWritePointer (0);
    for (int j = 0; j < subFrameSize; ++j)
    {
        samples[j] = std::sin (tremulantPhase);
        tremulantPhase += 0.0008952021f;
        // Wrapping keeps the phase small, so float precision does not degrade over long runs.
        if (tremulantPhase >= math::twoPi<float>)
            tremulantPhase -= math::twoPi<float>;
    }
}

static_assert (Voice::blockSize == Engine::subFrameSize, "a voice renders one sub-frame a call");

bool Engine::processSubFrame()
{
    generateTremulant();

    // Clears only when something was written since the last clear.
    if (! mixBuffer.hasBeenCleared())
        mixBuffer.clear();

    bool sounded = false;
    for (auto* division : divisions)
    {
        if (! divisionBuffer.hasBeenCleared())
            divisionBuffer.clear();

        // A silent division is neither tremulated nor mixed, but it is still metered below.
        const bool active = division->process (divisionBuffer, voiceBuffer);
        if (active)
        {
            division->modulate (divisionBuffer, tremulantBuffer);
            for (int c = 0; c < numMixChannels; ++c)
                mixBuffer.addFrom (c, 0, divisionBuffer, c, 0, subFrameSize);
        }

#if CALVOR_MULTIBUS
        division->levelMeterL.process (divisionBuffer);
        division->levelMeterR = division->levelMeterL;
#else
        division->levelMeterL.process (divisionBuffer, 0);
        division->levelMeterR.process (divisionBuffer, 1);
#endif
        sounded = sounded || active;
    }

    // The new sub-frame is consumed from its first sample by the next pass of renderAtHostRate.
    subFrameSamplesLeft = subFrameSize;
    return sounded;
}

// The sub-frame counter persists across calls. Each pass feeds the rest of the current sub-frame
// while the resampler has room, drains host-rate samples while any are ready, and renders a new
// sub-frame once the current one is used up. The result is true if any sub-frame rendered during
// this call sounded, even though most of its samples are read out in later calls.
bool Engine::renderAtHostRate (float* const* outputs, int channels, int numSamples)
{
    const float* const* mix = mixBuffer.getArrayOfReadPointers();
    int out = 0;
    bool sounded = false;

    while (out < numSamples)
    {
        if (subFrameSamplesLeft > 0)
        {
            // The first unconsumed sample: with 10 samples left, j = subFrameSize - 10.
            int j = subFrameSize - subFrameSamplesLeft;
            while (resampler.canWrite())
            {
                for (int k = 0; k < channels; ++k)
                    resampler.writeUnchecked (mix[k][j], (size_t) k);
                resampler.writeIncrement();
                ++j;
                if (--subFrameSamplesLeft == 0)
                    break;
            }
        }

        while (resampler.canRead())
        {
            for (int k = 0; k < channels; ++k)
                outputs[k][out] = resampler.readUnchecked ((size_t) k);
            resampler.readIncrement();
            // Stops exactly at the host block's end; the resampler keeps whatever is left for the
            // next call.
            if (++out == numSamples)
                break;
        }

        if (subFrameSamplesLeft == 0)
            sounded = processSubFrame() || sounded;
    }

    return sounded;
}

#if CALVOR_MULTIBUS
void Engine::process (juce::AudioBuffer<float>& hostBuffer, bool)
{
    processPendingIRSwitchEvents();
    processPendingNoteEvents();

    // Only the chest channels the host has are delivered, and never more than eight: channels a
    // host hands beyond those are left untouched.
    const int channels = juce::jmin (hostBuffer.getNumChannels(), numMixChannels);
    // This buffer only points at the host's first channels; nothing is copied, so writes land in
    // the host buffer.
    juce::AudioBuffer<float> buffer (hostBuffer.getArrayOfWritePointers(), channels, hostBuffer.getNumSamples());
    renderAtHostRate (buffer.getArrayOfWritePointers(), channels, buffer.getNumSamples());

    applyVolume (buffer);
    levelMeterL.process (buffer);
    levelMeterR = levelMeterL;
}

void Engine::applyVolume (juce::AudioBuffer<float>& buffer)
{
    auto& volume = volumeParameter[0];
    const int channels = buffer.getNumChannels();

    // While the volume is not moving, one gain of 4 × target serves the whole block.
    if (! volume.isSmoothing())
    {
        const float g = 4.0f * volume.target;
        // A gain of 1 or an already-cleared buffer needs no work; a gain of 0 clears, which also
        // keeps the cleared flag accurate.
        if (channels == 0 || g == 1.0f || buffer.hasBeenCleared())
            return;
        if (g == 0.0f)
            buffer.clear();
        else
            buffer.applyGain (g);
        return;
    }

    // While the volume ramps, each sample takes the next smoothed value, and every channel uses
    // the same gain at that sample.
    for (int j = 0; j < buffer.getNumSamples(); ++j)
    {
        const float g = 4.0f * volume.nextValue();
        for (int k = 0; k < channels; ++k)
            buffer.getWritePointer (k)[j] *= g;
    }
}
#else
void Engine::process (float* left, float* right, int numSamples, bool nonRealtime)
{
    processPendingIRSwitchEvents();
    processPendingNoteEvents();

    float* outputs[] = { left, right };
    const bool sounded = renderAtHostRate (outputs, 2, numSamples);

    auto& reverb = activeReverb();

    // Sound resets the tail to the full reverb length, and silence counts it down by the block
    // size, stopping at 0. For example, 1000 with 512-sample blocks goes to 488, then to 0.
    if (sounded)
        reverbTailSamples.exchange (reverb.length());
    else if (numSamples > 0)
        reverbTailSamples.exchange (juce::jmax (0, reverbTailSamples.load() - numSamples));

    // The reverb runs in place on the output only while the tail lasts and the reverb is audible.
    if (reverbTailSamples.load() > 0 && reverb.isAudible())
    {
        reverb.setNonRealtime (nonRealtime);
        reverb.process (left, right, left, right, (size_t) numSamples);
    }

    applyVolume (left, right, numSamples);
    levelMeterL.process (left, numSamples);
    levelMeterR.process (right, numSamples);
}

void Engine::applyVolume (float* left, float* right, int numSamples)
{
    auto& volume = volumeParameter[0];

    if (! volume.isSmoothing())
    {
        const float g = 4.0f * volume.target;
        juce::FloatVectorOperations::multiply (left, g, numSamples);
        // When both outputs share one buffer, the gain is applied only once.
        if (right != left)
            juce::FloatVectorOperations::multiply (right, g, numSamples);
        return;
    }

    for (int j = 0; j < numSamples; ++j)
    {
        const float g = 4.0f * volume.nextValue();
        left[j] *= g;
        if (right != left)
            right[j] *= g;
    }
}
#endif

//==============================================================================
bool Engine::hasControlChannelMatch (int channel) const noexcept
{
    return midiChannelMatches (midiControlChannel.load(), channel);
}

void Engine::processMIDIMessage (const juce::MidiMessage& message)
{
    // A message on the control channel is still passed on to the divisions and the keyboard state
    // below.
    if (hasControlChannelMatch (message.getChannel()))
        processControlMIDIMessage (message);

    if (message.isController())
    {
        for (auto* division : divisions)
            division->handleControlMessage (message);
    }
    else if (message.isNoteOnOrOff())
    {
        keyboardState.processNextMidiEvent (message);
    }
}

void Engine::processControlMIDIMessage (const juce::MidiMessage& message)
{
    // Program numbers outside the sequencer's steps are ignored.
    if (message.isProgramChange() && juce::isPositiveAndBelow (message.getProgramChangeNumber(), sequencer->getNumSteps()))
        sequencer->setStep (message.getProgramChangeNumber(), true);
}

void Engine::noteOn (int note, int channel)
{
    // Each note event clears every division's trigger flag before any division sees the note.
    clearDivisionsTriggerFlag();

    if (hasControlChannelMatch (channel))
    {
        // If both keys are the same note, only backward acts. Either way the note still reaches
        // the divisions.
        if (note == backwardKey)
            sequencer->stepBackward();
        else if (note == forwardKey)
            sequencer->stepForward();
    }

    for (auto* division : divisions)
        division->noteOn (note, channel);
}

void Engine::noteOff (int note, int channel)
{
    clearDivisionsTriggerFlag();
    for (auto* division : divisions)
        division->noteOff (note, channel);
}

void Engine::allNotesOff()
{
    for (auto* division : divisions)
        division->allNotesOff();
    keyboardState.allNotesOff (0);
}

void Engine::clearDivisionsTriggerFlag()
{
    for (auto* division : divisions)
        division->triggered = false;
}

void Engine::postNoteEvent (bool on, int note, int channel)
{
    // The queue hands events to the audio thread, where processPendingNoteEvents drains them.
    noteEvents.push ({ on, note, channel });
}

void Engine::processPendingNoteEvents()
{
    // Events play in the order they were posted, all before the block renders.
    for (NoteEvent event; noteEvents.pop (event);)
    {
        if (event.on)
            noteOn (event.note, event.channel);
        else
            noteOff (event.note, event.channel);
    }
}

std::pair<int, int> Engine::getMidiKeyboardRange() const
{
    int low = -1, high = -1;
    for (auto* division : divisions)
    {
        int l, h;
        division->getAvailableRange (l, h);
        // Divisions with no available range are skipped; if none has one, the result is {-1, -1}.
        if (l < 0)
            continue;
        low = low < 0 ? l : juce::jmin (low, l);
        high = high < 0 ? h : juce::jmax (high, h);
    }
    return { low, high };
}

float Engine::getLowestPipeFrequency() const
{
    float lowest = 0.0f;
    for (auto* division : divisions)
        for (const auto& stop : division->stops)
            for (const auto& zone : stop.zones)
                for (auto* rank : zone.rankwaves)
                    for (auto* pipe : rank->pipes)
                    {
                        const float f = pipe->getPipeFrequency();
                        // Zero, negative and non-finite frequencies are ignored; with no usable
                        // pipe the result is 0.
                        if (f > 0.0f && std::isfinite (f) && (lowest == 0.0f || f < lowest))
                            lowest = f;
                    }
    return lowest;
}

std::size_t Engine::getLongestPlacementLine() const
{
    // A pipe stands the farther out the farther its key from the middle of the chest, so the
    // ends of each rank decide.
    std::size_t longest = 0;
    for (auto* division : divisions)
        for (const auto& stop : division->stops)
            for (const auto& zone : stop.zones)
                for (auto* rank : zone.rankwaves)
                    if (! rank->pipes.isEmpty())
                        for (const int key : { rank->noteMin, rank->noteMax })
                            longest = juce::jmax (longest, Voice::placementLineFor (key, rank->synth));
    return longest;
}

std::set<int> Engine::getKeySwitches() const
{
    // Held in a set, so equal backward and forward keys count once.
    return { backwardKey, forwardKey };
}

} // namespace calvor
