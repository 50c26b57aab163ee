#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "calvor/json.h"

#include <chrono>
#include <cmath>

namespace
{
using calvor::Variant;

juce::String outputBusName (int index)
{
    return Variant::multibus ? "Output/" + juce::String (index) : juce::String ("Output");
}

juce::AudioChannelSet outputBusSet()
{
    return juce::AudioChannelSet::canonicalChannelSet (Variant::outputBusChannels);
}

bool isMessageThread()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}
} // namespace

CalvorAudioProcessor::BusesProperties CalvorAudioProcessor::getBusesProperties()
{
    BusesProperties properties;
    for (int i = 0; i < Variant::numOutputBuses; ++i)
        properties = properties.withOutput (outputBusName (i), outputBusSet(), true);
    return properties;
}

CalvorAudioProcessor::CalvorAudioProcessor()
    : juce::AudioProcessor (getBusesProperties())
{
    engine.getKeyboardState().addListener (this);
    global.registerProcessorProxy (this);
    reportedProgram = engine.getSequencer().getCurrentStep();
    startTimerHz (programReportHz);
}

CalvorAudioProcessor::~CalvorAudioProcessor()
{
    stopTimer();
    engine.getKeyboardState().removeListener (this);
    // The shared state may have been deleted in a shutdown pass (and built afresh) meanwhile.
    if (auto* current = calvor::EngineGlobal::getInstanceWithoutCreating())
        current->unregisterProcessorProxy (this);
}

const juce::String CalvorAudioProcessor::getName() const
{
    return Variant::productName;
}

void CalvorAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // No exception may cross into the host, which it would take down. A preparation that failed
    // (no memory) leaves the engine half prepared: the processor then renders silence and takes
    // its MIDI until the host prepares it again.
    bool ready = false;
    try
    {
        engine.prepareToPlay ((float) sampleRate, samplesPerBlock);
        ready = true;
    }
    catch (...)
    {
    }
    preparedBlockSize.store (juce::jmax (0, samplesPerBlock), std::memory_order_relaxed);
    engineReady.store (ready, std::memory_order_relaxed);
}

void CalvorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto t0 = std::chrono::steady_clock::now();
    juce::ScopedNoDenormals noDenormals;

    const int numOutputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    // A host may not hand more frames than it prepared for (VST3 forbids it), and the storage
    // behind such a buffer may hold no more than the prepared block: the VST3 wrapper sizes its
    // channels for it. Such a call renders nothing and writes nothing past the prepared size;
    // the prepared part is silenced and the block's MIDI still taken, so that no note hangs.
    // A processor that was never prepared has a prepared size of 0; one whose preparation failed
    // renders nothing either.
    const int prepared = preparedBlockSize.load (std::memory_order_relaxed);
    if (buffer.getNumSamples() > prepared || ! engineReady.load (std::memory_order_relaxed))
    {
        const int silent = juce::jmin (prepared, buffer.getNumSamples());
        if (silent > 0)
            for (int channel = getTotalNumInputChannels(); channel < numOutputs; ++channel)
                buffer.clear (channel, 0, silent);
        processMidi (midi);
        return;
    }

    if (! buffer.hasBeenCleared())
        for (int channel = getTotalNumInputChannels(); channel < numOutputs; ++channel)
            buffer.clear (channel, 0, buffer.getNumSamples());

    processMidi (midi);

    if (Variant::hasReverb)
        engine.setReverbWet (parameters.reverbWet->get());
    engine.setVolume (parameters.volume->get());

    // The two builds' engines take their channels in different shapes.
#if CALVOR_MULTIBUS
    engine.process (buffer, isNonRealtime());
#else
    // Right is left again when the processor has one output channel; with no channel to render
    // into, no samples are rendered but the block's MIDI is handled and queued events applied.
    float* left = buffer.getNumChannels() > 0 ? buffer.getWritePointer (0) : nullptr;
    float* right = buffer.getNumChannels() > 1 && getTotalNumOutputChannels() > 1 ? buffer.getWritePointer (1) : left;
    engine.process (left, right, left != nullptr ? buffer.getNumSamples() : 0, isNonRealtime());
#endif

    const auto t1 = std::chrono::steady_clock::now();
    const auto elapsed = (float) (std::chrono::duration_cast<std::chrono::nanoseconds> (t1 - t0).count() / 1000);
    const float blockTime = (float) buffer.getNumSamples() * 1000000.0f / engine.getSampleRate();
    const float load = elapsed / blockTime;
    const float smoothed = 0.99f * cpuLoad.load() + 0.01f * load;
    cpuLoad.exchange (std::isnan (smoothed) ? 1.0f : juce::jmin (1.0f, smoothed));

    if (allNotesOffRequested.load())
    {
        engine.allNotesOff();
        allNotesOffRequested.store (false);
    }
}

void CalvorAudioProcessor::processMidi (juce::MidiBuffer& midi)
{
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        if (message.isController() && engine.hasControlChannelMatch (message.getChannel()))
        {
            const float value = (float) message.getControllerValue() / 127.0f;
            if (message.getControllerNumber() == 91)
                *parameters.reverbWet = value;
            else if (message.getControllerNumber() == 7)
                *parameters.volume = value;
        }

        engine.processMIDIMessage (message);
    }
}

//==============================================================================
// The stereo build's one bus is never added or removed: its count stays at its maximum of one.
bool CalvorAudioProcessor::canAddBus (bool isInput) const
{
    return ! isInput && getBusCount (false) < Variant::numOutputBuses;
}

bool CalvorAudioProcessor::canRemoveBus (bool isInput) const
{
    return ! isInput && getBusCount (false) >= 2;
}

bool CalvorAudioProcessor::canApplyBusCountChange (bool isInput, bool isAdding, BusProperties& outProperties)
{
    if (isInput || getBusCount (false) == 0)
        return false;
    if (! isAdding)
        return canRemoveBus (false);
    if (! canAddBus (false))
        return false;
    outProperties.busName = outputBusName (getBusCount (false));
    outProperties.defaultLayout = outputBusSet();
    outProperties.isActivatedByDefault = true;
    return true;
}

bool CalvorAudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    if (! layout.inputBuses.isEmpty())
        return false;
    const int buses = layout.outputBuses.size();
    if (buses < Variant::minOutputBusesInLayout || buses > Variant::numOutputBuses)
        return false;
    for (const auto& set : layout.outputBuses)
        if (set != outputBusSet())
            return false;
    return true;
}

double CalvorAudioProcessor::getTailLengthSeconds() const
{
    return (double) engine.getReverbLengthInSeconds();
}

//==============================================================================
juce::AudioProcessorEditor* CalvorAudioProcessor::createEditor()
{
    auto* editor = new CalvorAudioProcessorEditor (*this);

    if (wrapperType == wrapperType_Standalone && juce::TopLevelWindow::getNumTopLevelWindows() == 1)
        if (auto* window = dynamic_cast<juce::DocumentWindow*> (juce::TopLevelWindow::getTopLevelWindow (0)))
            window->setTitleBarButtonsRequired (juce::DocumentWindow::allButtons, false);

    return editor;
}

//==============================================================================
int CalvorAudioProcessor::getNumPrograms()
{
    return juce::jmax (1, engine.getSequencer().getNumSteps());
}

int CalvorAudioProcessor::getCurrentProgram()
{
    return engine.getSequencer().getCurrentStep();
}

void CalvorAudioProcessor::setCurrentProgram (int index)
{
    auto& sequencer = engine.getSequencer();
    if (sequencer.getCurrentStep() != reportedProgram.load())
        return; // the host's echo of an older report: the newer step is reported next

    if (! juce::isPositiveAndBelow (index, sequencer.getNumSteps()))
        return;

    sequencer.setStep (index, true);
    reportedProgram = index; // the host chose it, so it knows it already
}

void CalvorAudioProcessor::timerCallback()
{
    const int step = engine.getSequencer().getCurrentStep();
    if (step == reportedProgram)
        return;

    reportedProgram = step;
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

const juce::String CalvorAudioProcessor::getProgramName (int index)
{
    return "Sequencer step " + juce::String (index + 1);
}

//==============================================================================
void CalvorAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = engine.getPersistentState();
    state.getDynamicObject()->setProperty ("parameters", parameters.toVar());

    const auto text = juce::JSON::toString (state, false, 15);
    destData.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void CalvorAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A host's blob is read only within the size it gives; no bytes, a negative size or text that
    // is not UTF-8 is no state.
    const auto* text = static_cast<const char*> (data);
    if (text == nullptr || sizeInBytes <= 0 || ! juce::CharPointer_UTF8::isValidString (text, sizeInBytes))
        return;

    const auto state = calvor::json::parse (juce::String::fromUTF8 (text, sizeInBytes));
    if (! calvor::json::isObject (state))
        return;

    parameters.fromVar (state["parameters"]);
    engine.setPersistentState (state);
}

//==============================================================================
void CalvorAudioProcessor::handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float)
{
    if (isMessageThread())
        engine.postNoteEvent (true, midiNoteNumber, midiChannel);
    else
        engine.noteOn (midiNoteNumber, midiChannel);
}

void CalvorAudioProcessor::handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float)
{
    if (isMessageThread())
        engine.postNoteEvent (false, midiNoteNumber, midiChannel);
    else
        engine.noteOff (midiNoteNumber, midiChannel);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CalvorAudioProcessor();
}
