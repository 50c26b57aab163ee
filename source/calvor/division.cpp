/*
 * Models one keyboard division: its stops, its couplings to other divisions, its swell and
 * tremulant, and the voices it is sounding. Configuration comes from initFromVar or addRankwaves,
 * after which populateLinkedDivisions resolves link names through the engine. Key events start
 * voices from the engine's voice pool for each enabled stop and keep them in an intrusive doubly
 * linked list with a voice count per stop. process then brings that list in line with the current
 * registration and renders it, and modulate applies gain, tremulant and, in the stereo build, the
 * swell filter. Registration changes mark the engine only when a flag really flips.
 */
#include "calvor/division.h"
#include "calvor/json.h"

#include "calvor/engine.h"
#include "calvor/math.h"
#include "calvor/rankwave.h"
#include "calvor/voice.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace calvor
{

Division::Division (Engine& e, const juce::String& divisionName)
    : engine (e),
      name (divisionName),
      mnemonic (divisionName)
{
    // The swell filter starts as a Butterworth low-pass at 18 kHz, the same cutoff applySwell
    // computes for a fully open swell, with both channel states cleared.
    swellFilterSpec.type = dsp::BiquadFilter::lowPass;
    swellFilterSpec.sampleRate = math::internalSampleRate;
    swellFilterSpec.q = 0.7071f;
    swellFilterSpec.gainDb = 0.0f;
    swellFilterSpec.frequency = 18000.0f;
    dsp::BiquadFilter::updateSpec (swellFilterSpec);
    dsp::BiquadFilter::resetState (swellFilterSpec, swellFilterStateL);
    dsp::BiquadFilter::resetState (swellFilterSpec, swellFilterStateR);
}

Division::~Division() = default;

//==============================================================================
void Division::initFromVar (const juce::var& value)
{
    if (! json::isObject (value))
        return;

    name = value["name"].toString();
    mnemonic = value["mnemonic"].toString();

    if (const auto* names = value["link"].getArray())
        for (const auto& linkName : *names)
            linkNames.add (linkName.toString());

    hasSwell = json::toBool (value["swell"]);
    hasTremulant = json::toBool (value["tremulant"]);
    // A level that is not a finite number counts as missing (0); others are held within
    // +-maxTremulantLevel.
    tremulantLevel = 0.0f;
    if (hasTremulant)
        if (const auto level = json::toFiniteNumber (value["tremulant_level"]))
            tremulantLevel = (float) juce::jlimit (-(double) maxTremulantLevel, (double) maxTremulantLevel, *level);

    if (const auto* stopValues = value["stops"].getArray())
    {
        for (const auto& stopValue : *stopValues)
        {
            Stop stop;
            stop.initFromVar (stopValue);
            // A stop without zones could never start a voice in triggerVoicesForStop, so it is not
            // kept.
            if (! stop.zones.empty())
                stops.push_back (stop);
        }
    }
    // One voice counter per stop, all zero, indexed like stops.
    voicesPerStop.assign (stops.size(), 0);
}

void Division::populateLinkedDivisions()
{
    // Links are rebuilt from the stored names; names the engine cannot resolve are skipped, and
    // every link starts disengaged.
    links.clear();
    for (const auto& linkName : linkNames)
        if (auto* division = engine.getDivisionByName (linkName))
            links.emplace_back (division, false);
}

//==============================================================================
bool Division::isForMIDIChannel (int channel) const noexcept
{
    return midiChannelMatches (midiChannel.load(), channel);
}

void Division::noteOn (int key, int channel)
{
    // Keys outside 0 to 127 are ignored, which also keeps the heldKeys index in range.
    if (triggered || ! passesChannel (channel) || key < 0 || key > 127)
        return;

    triggered = true;

    for (int index = 0; index < getStopsCount(); ++index)
        triggerVoicesForStop (index, key);

    heldKeys.set ((size_t) key);

    // Engaged links pass the key on to the linked division with channel 0, whatever channel
    // arrived here.
    for (auto& link : links)
        if (link.enabled.load())
            link.division->noteOn (key, 0);
}

void Division::noteOff (int key, int channel)
{
    if (triggered || ! passesChannel (channel) || key < 0 || key > 127)
        return;

    triggered = true;

    // Every voice sounding this key is released, not removed; it stays linked until rendering
    // finds it over.
    for (auto* voice = firstVoice; voice != nullptr; voice = voice->next)
        if (voice->isForNote (key))
            voice->release();

    heldKeys.reset ((size_t) key);

    for (auto& link : links)
        if (link.enabled.load())
            link.division->noteOff (key, 0);
}

void Division::allNotesOff()
{
    heldKeys.reset();
    for (auto* voice = firstVoice; voice != nullptr; voice = voice->next)
        voice->release();
}

bool Division::triggerVoicesForStop (int index, int key)
{
    if (! isStopEnabled (index))
        return false;

    bool started = false;
    for (const auto& zone : stops[(size_t) index].zones)
    {
        if (! zone.keyRange.contains (key))
            continue;

        for (auto* rank : zone.rankwaves)
        {
            // Only a rank state with a pipe and in the Playing stage becomes a voice; the stop's
            // gain, chiff and detune then replace the state's values.
            auto state = rank->trigger (key);
            if (state.pipe == nullptr || state.stage != Pipewave::State::Playing)
                continue;

            state.gain = stops[(size_t) index].gain;
            state.chiff = stops[(size_t) index].chiff;
            state.detune = stops[(size_t) index].detune;

            // When the pool returns null, this rank adds no voice and started is left as it was.
            if (auto* voice = engine.getVoicePool().trigger (state))
            {
                voice->stopIndex = index;
                appendVoice (voice);
                started = true;
            }
        }
    }
    return started;
}

void Division::appendVoice (Voice* voice) noexcept
{
    // Appends at the tail, so list order is trigger order, and counts the voice against its stop
    // when stopIndex is in range.
    voice->prev = lastVoice;
    voice->next = nullptr;
    if (lastVoice != nullptr)
        lastVoice->next = voice;
    else
        firstVoice = voice;
    lastVoice = voice;

    if (voice->stopIndex >= 0 && voice->stopIndex < (int) voicesPerStop.size())
        ++voicesPerStop[(size_t) voice->stopIndex];
}

void Division::unlinkVoice (Voice* voice) noexcept
{
    // Relinks the neighbours or moves the head and tail, then clears the voice's own links; code
    // that walks the list must read next before calling this.
    if (voice->prev != nullptr)
        voice->prev->next = voice->next;
    else
        firstVoice = voice->next;

    if (voice->next != nullptr)
        voice->next->prev = voice->prev;
    else
        lastVoice = voice->prev;

    voice->prev = voice->next = nullptr;

    if (voice->stopIndex >= 0 && voice->stopIndex < (int) voicesPerStop.size())
        --voicesPerStop[(size_t) voice->stopIndex];
}

bool Division::hasVoiceForStop (int index) const noexcept
{
    return voicesPerStop[(size_t) index] > 0;
}

//==============================================================================
void Division::handleControlMessage (const juce::MidiMessage& message)
{
    if (! message.isController())
        return;

    const int channel = message.getChannel();
    const int controller = message.getControllerNumber();
    // Controller values 0..127 map to 0..1: 127 gives 1.0 and 64 gives about 0.504.
    const float v = (float) message.getControllerValue() / 127.0f;

    if (controller == 7)
    {
        // Controller 7 drives the gain parameter only for a division with a swell, and only when
        // the engine's swell channel matches.
        if (hasSwell && gainParameter != nullptr && midiChannelMatches (engine.midiSwellChannel.load(), channel))
            *gainParameter = v;
    }
    else if (controller == 1)
    {
        // Controller 1 switches the tremulant at the midpoint: 64 (0.504) turns it on and 63
        // (0.496) turns it off; nothing happens unless the state differs, so repeated values do
        // not mark the sequencer again.
        if (isForMIDIChannel (channel) && hasTremulant && (v > 0.5f) != tremulantEnabled.load())
        {
            const bool on = v > 0.5f;
            tremulantEnabled = on;
            tremulantTarget = on ? tremulantLevel : 0.0f;
            markSequencerDirty();
        }
    }
}

//==============================================================================
bool Division::process (juce::AudioBuffer<float>& divisionBuffer, juce::AudioBuffer<float>& voiceBuffer)
{
    // Voices of stops that were pushed in are released.
    for (auto* voice = firstVoice; voice != nullptr; voice = voice->next)
        if (voice->isActive() && voice->stopIndex >= 0 && voice->stopIndex < getStopsCount() && ! isStopEnabled (voice->stopIndex))
            voice->release();

    // Drawn stops without any voice start for every held key.
    if (heldKeys.any())
    {
        // hasVoiceForStop keeps a stop that already sounds from being triggered a second time for
        // the same held keys.
        for (int index = 0; index < getStopsCount(); ++index)
        {
            if (! isStopEnabled (index) || hasVoiceForStop (index))
                continue;

            for (int key = 0; key < 128; ++key)
                if (heldKeys.test ((size_t) key))
                    triggerVoicesForStop (index, key);
        }
    }

    // With no voices left nothing is rendered, and false tells the caller the division buffer was
    // not written.
    const bool hadVoices = firstVoice != nullptr;
    if (! hadVoices)
        return false;

#if CALVOR_MULTIBUS
    renderToChests (divisionBuffer);
#else
    // A stereo voice buffer selects placed rendering; a one-channel one selects the mono path that
    // renders through it.
    if (voiceBuffer.getNumChannels() >= 2)
        renderPlaced (divisionBuffer);
    else
        renderUnplaced (divisionBuffer, voiceBuffer.getWritePointer (0));
#endif
    return true;
}

void Division::retireIfOver (Voice* voice) noexcept
{
    // A finished voice leaves this division's list and is handed back to the pool in one step.
    if (voice->isOver())
    {
        unlinkVoice (voice);
        voice->resetAndReturnToPool();
    }
}

#if CALVOR_MULTIBUS
void Division::renderToChests (juce::AudioBuffer<float>& divisionBuffer) noexcept
{
    // Without placement each voice sounds from its own chest's channel, mono.
    const int channels = divisionBuffer.getNumChannels();
    // Adds at most one voice block, even when the buffer is longer.
    const int n = juce::jmin (Voice::blockSize, divisionBuffer.getNumSamples());
    for (auto* voice = firstVoice; voice != nullptr;)
    {
        // next is read first because retiring the voice clears its links.
        auto* nextVoice = voice->next;
        voice->renderMono();
        // The chest position picks a channel in proportion: with 4 channels a position of 0.6
        // gives 2.4, truncated to channel 2; results past either end are clamped to the first or
        // last channel.
        const int c = juce::jlimit (0, channels - 1, (int) ((float) channels * voice->chestPosition));
        divisionBuffer.addFrom (c, 0, voice->buffer, n);
        retireIfOver (voice);
        voice = nextVoice;
    }
}
#else
void Division::renderUnplaced (juce::AudioBuffer<float>& divisionBuffer, float* voiceOut) noexcept
{
    // A one-channel voice buffer asks for the voices' mono sound in every division channel.
    const int n = juce::jmin (Voice::blockSize, divisionBuffer.getNumSamples());
    for (auto* voice = firstVoice; voice != nullptr;)
    {
        auto* nextVoice = voice->next;
        // The voice renders into the shared one-channel buffer, which is added to channel 0 and,
        // when there is one, to channel 1.
        voice->process (voiceOut, voiceOut);
        divisionBuffer.addFrom (0, 0, voiceOut, n);
        if (divisionBuffer.getNumChannels() > 1)
            divisionBuffer.addFrom (1, 0, voiceOut, n);
        retireIfOver (voice);
        voice = nextVoice;
    }
}

void Division::renderPlaced (juce::AudioBuffer<float>& divisionBuffer) noexcept
{
    // Eight voices at a time render mono, then are placed and added together in list order, and
    // retired one by one: the same sums in the same order as one voice after the other. A
    // group's voices stay linked until it is mixed, so the walk to the next group holds.
    constexpr int group = dsp::SpatialSource::groupSize;
    constexpr int n = Voice::blockSize;
    static_assert (Voice::groupSize == group, "a group renders and is placed together");

    // A shorter or one-channel division buffer takes the sums from a full-sized pair.
    const bool direct = divisionBuffer.getNumSamples() >= n && divisionBuffer.getNumChannels() >= 2;
    // Zeroed scratch sums, used when the division buffer cannot take the sums directly.
    float spareLeft[n] {}, spareRight[n] {};
    float* sumLeft = direct ? divisionBuffer.getWritePointer (0) : spareLeft;
    float* sumRight = direct ? divisionBuffer.getWritePointer (1) : spareRight;

    for (auto* voice = firstVoice; voice != nullptr;)
    {
        Voice* members[group];
        // Fills members with up to a group of voices starting at voice and returns the count; this
        // call is the only place in the loop where voice can move on.
        const int count = Voice::renderMonoGroup (voice, members);
        dsp::SpatialSource* sources[group];
        const float* in[group];
        for (int k = 0; k < count; ++k)
        {
            // Each member is marked as placed and adds its spatial source and mono block to the
            // group mix.
            members[k]->placementWritten = true;
            sources[k] = &members[k]->spatialSource;
            in[k] = members[k]->buffer;
        }

        dsp::SpatialSource::processGroup (sources, in, count, n, sumLeft, sumRight);

        for (int k = 0; k < count; ++k)
            retireIfOver (members[k]);
    }

    if (! direct)
    {
        // Only the overlap is copied back, so a buffer shorter than the block takes just its first
        // sums.
        const int length = juce::jmin (n, divisionBuffer.getNumSamples());
        divisionBuffer.addFrom (0, 0, sumLeft, length);
        if (divisionBuffer.getNumChannels() > 1)
            divisionBuffer.addFrom (1, 0, sumRight, length);
    }
}
#endif

float Division::currentGainTarget() const noexcept
{
    // Without a host parameter (an engine used on its own) the division plays at its
    // parameter's default.
    return gainParameter != nullptr ? gainParameter->get() : 0.5f;
}

void Division::modulate (juce::AudioBuffer<float>& divisionBuffer, const juce::AudioBuffer<float>& tremulantBuffer)
{
    // getTremulantLevel returns the depth from before this block's advance.
    const float d = getTremulantLevel (true);
    // The gain target is refreshed once per block; while the gain is smoothing, the helpers ramp
    // it per sample through nextValue.
    gain[0].setValue (currentGainTarget(), false);

    const float* t = tremulantBuffer.getReadPointer (0);
    const int n = juce::jmin (divisionBuffer.getNumSamples(), tremulantBuffer.getNumSamples());

#if CALVOR_MULTIBUS
    applyGainAndTremulant (divisionBuffer, t, d, n);
#else
    // A mono division buffer gets no gain, vibrato or swell in this build, though the gain target
    // above is still updated.
    if (divisionBuffer.getNumChannels() < 2)
        return;

    float* left = divisionBuffer.getWritePointer (0);
    float* right = divisionBuffer.getWritePointer (1);
    applyGainAndVibrato (left, right, t, d, n);
    if (hasSwell)
        applySwell (left, right, n);
#endif
}

#if CALVOR_MULTIBUS
void Division::applyGainAndTremulant (juce::AudioBuffer<float>& divisionBuffer, const float* t, float d, int n) noexcept
{
    auto& g = gain[0];
    const int channels = divisionBuffer.getNumChannels();
    // A settled gain lets every channel use the constant target; otherwise one nextValue per
    // sample is shared by all channels so they move together.
    if (! g.isSmoothing())
    {
        const float target = g.target;
        for (int c = 0; c < channels; ++c)
        {
            float* x = divisionBuffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                x[i] *= target * (d * t[i] + 1.0f);
        }
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const float gi = g.nextValue() * (d * t[i] + 1.0f);
        for (int c = 0; c < channels; ++c)
            divisionBuffer.getWritePointer (c)[i] *= gi;
    }
}
#else
void Division::applyGainAndVibrato (float* left, float* right, const float* t, float d, int n) noexcept
{
    auto& g = gain[0];
    for (int i = 0; i < n; ++i)
    {
        vibratoDelayL.write (left[i]);
        vibratoDelayR.write (right[i]);
        const float c = d * t[i];
        const float gi = g.nextValue();
        // A configured level above 0.5 would move the read position past the line's end.
        const float position = juce::jlimit (0.0f, maxVibratoDelay, 16.0f + 14.4f * (0.5f - c));
        // The read position moves with the tremulant: c = 0 reads at 23.2, c = 0.5 at 16 and c =
        // -0.5 at 30.4, while the amplitude is scaled by the gain and by 1 + c.
        left[i] = vibratoDelayL.read (position) * gi * (1.0f + c);
        right[i] = vibratoDelayR.read (position) * gi * (1.0f + c);
    }
}

void Division::applySwell (float* left, float* right, int n) noexcept
{
    const float open = juce::jlimit (0.0f, 1.0f, gain[0].target);
    // The cutoff follows the gain target along a curve: closed (0) gives 400 Hz, fully open gives
    // 18000 Hz, and half open gives about 0.406 times 17600 plus 400, near 7548 Hz.
    swellFilterSpec.frequency = std::pow (open, 1.3f) * 17600.0f + 400.0f;
    dsp::BiquadFilter::updateSpec (swellFilterSpec);
    dsp::BiquadFilter::process (swellFilterSpec, swellFilterStateL, left, left, (size_t) n);
    dsp::BiquadFilter::process (swellFilterSpec, swellFilterStateR, right, right, (size_t) n);
}
#endif

float Division::getTremulantLevel (bool advance)
{
    // Returns the depth before moving it a tenth of the way to the target: from 0 towards 0.4, one
    // call returns 0 and leaves 0.04, and the next returns 0.04 and leaves 0.076.
    const float d = tremulantDepth;
    if (advance)
        tremulantDepth = tremulantDepth + (tremulantTarget.load() - tremulantDepth) * 0.1f;
    return d;
}

void Division::getAvailableRange (int& low, int& high) const
{
    // Both stay -1 when no stop is drawn; key ranges end exclusively, so a range from 36 to 97
    // reports 96 as the highest key.
    low = high = -1;
    for (const auto& stop : stops)
    {
        if (! stop.enabled.load())
            continue;
        const auto range = stop.getKeyRange();
        if (low == -1 || range.getStart() < low)
            low = range.getStart();
        if (high == -1 || range.getEnd() - 1 > high)
            high = range.getEnd() - 1;
    }
}

//==============================================================================
void Division::markSequencerDirty()
{
    engine.markRegistrationChanged();
}

namespace
{
// Stops and couplers share the same registration rules: an index outside the list reads as
// nothing and changes nothing; a flag that really changes marks the sequencer.
template <typename Items>
auto* itemAt (Items& items, int index) noexcept
{
    return juce::isPositiveAndBelow (index, (int) items.size()) ? &items[(size_t) index] : nullptr;
}

template <typename Items>
bool isEnabledAt (Items& items, int index) noexcept
{
    const auto* item = itemAt (items, index);
    return item != nullptr && item->enabled.load();
}

template <typename Items>
bool setEnabledAt (Items& items, int index, bool enabled) noexcept
{
    auto* item = itemAt (items, index);
    // exchange stores the new flag and returns the old one, so the result is true only for an
    // actual change.
    return item != nullptr && item->enabled.exchange (enabled) != enabled;
}

template <typename Items>
bool disableAll (Items& items) noexcept
{
    bool changed = false;
    for (auto& item : items)
        changed = item.enabled.exchange (false) || changed;
    return changed;
}
} // namespace

Stop* Division::getStopByIndex (int index) noexcept { return itemAt (stops, index); }
bool Division::isStopEnabled (int index) const noexcept { return isEnabledAt (stops, index); }
Division::Link* Division::getLinkByIndex (int index) noexcept { return itemAt (links, index); }
bool Division::isLinkEnabled (int index) const noexcept { return isEnabledAt (links, index); }

void Division::enableStop (int index, bool drawn)
{
    if (setEnabledAt (stops, index, drawn))
        markSequencerDirty();
}

void Division::disableAllStops()
{
    if (disableAll (stops))
        markSequencerDirty();
}

void Division::enableLink (int index, bool engaged)
{
    if (setEnabledAt (links, index, engaged))
        markSequencerDirty();
}

void Division::cancelAllLinks()
{
    if (disableAll (links))
        markSequencerDirty();
}

void Division::setTremulantEnabled (bool on)
{
    // A division without a tremulant ignores the call, and an unchanged state does nothing.
    if (! hasTremulant || tremulantEnabled.load() == on)
        return;
    tremulantEnabled = on;
    // The target switches between the configured level and 0; getTremulantLevel then eases the
    // depth towards it.
    tremulantTarget = tremulantEnabled.load() ? tremulantLevel : 0.0f;
    markSequencerDirty();
}

juce::var Division::getPersistentState() const
{
    // Each DynamicObject is owned by the reference-counted var that wraps it.
    auto* state = new juce::DynamicObject();
    state->setProperty ("midi_channel", midiChannel.load());
    state->setProperty ("tremulant_enabled", tremulantEnabled.load());

    juce::Array<juce::var> stopStates;
    for (const auto& stop : stops)
    {
        auto* s = new juce::DynamicObject();
        // Stops are saved by name and links by the linked division's name, which is what
        // setPersistentState matches on restore.
        s->setProperty ("name", stop.name);
        s->setProperty ("enabled", stop.enabled.load());
        stopStates.add (juce::var (s));
    }
    state->setProperty ("stops", stopStates);

    juce::Array<juce::var> linkStates;
    for (const auto& link : links)
    {
        auto* l = new juce::DynamicObject();
        l->setProperty ("division", link.division->name);
        l->setProperty ("enabled", link.enabled.load());
        linkStates.add (juce::var (l));
    }
    state->setProperty ("links", linkStates);

    return juce::var (state);
}

void Division::setPersistentState (const juce::var& value)
{
    if (! json::isObject (value))
        return;

    // A channel outside 0 to 16 would silence the division: it counts as missing.
    midiChannel = json::toMidiChannel (value["midi_channel"]);
    // Goes through setTremulantEnabled, so the target level and the sequencer mark follow just as
    // for a live switch.
    setTremulantEnabled (json::toBool (value["tremulant_enabled"]));

    if (const auto* stopStates = value["stops"].getArray())
    {
        for (const auto& s : *stopStates)
        {
            if (! json::isObject (s))
                continue;
            const auto stopName = s["name"].toString();
            // Only the first stop with a matching name is set; saved names that match no stop are
            // ignored.
            for (auto& stop : stops)
            {
                if (stop.name == stopName)
                {
                    stop.enabled = json::toBool (s["enabled"]);
                    break;
                }
            }
        }
    }

    if (const auto* linkStates = value["links"].getArray())
    {
        for (const auto& l : *linkStates)
        {
            if (! json::isObject (l))
                continue;
            const auto divisionName = l["division"].toString();
            // Unlike stops, every link to a division with that name is set.
            for (auto& link : links)
                if (link.division->name == divisionName)
                    link.enabled = json::toBool (l["enabled"]);
        }
    }
}

//==============================================================================
void Division::clear()
{
    // Links and voices are left as they are; only stops and their counters are emptied.
    stops.clear();
    voicesPerStop.clear();
}

Stop* Division::addRankwave (Rankwave* rank, bool drawn, const juce::String& stopName)
{
    return addRankwaves ({ rank }, drawn, stopName);
}

Stop* Division::addRankwaves (const std::vector<Rankwave*>& ranks, bool drawn, const juce::String& stopName)
{
    // An empty list or a null first rank adds nothing and returns null.
    if (ranks.empty() || ranks.front() == nullptr)
        return nullptr;

    Stop stop;
    // Without a given name the stop takes the first rank's synth name.
    stop.name = stopName.isNotEmpty() ? stopName : ranks.front()->synth.name;
    stop.addZone (ranks);
    stop.enabled = drawn;
    stops.push_back (stop);
    // Counters are resized to match the stops, every one set back to zero.
    voicesPerStop.assign (stops.size(), 0);
    return &stops.back();
}

} // namespace calvor
