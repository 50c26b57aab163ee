#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

class CalvorAudioProcessor;

/**
    The processor's host parameters: "reverb_wet", "volume" and one gain per division, in that
    host order. The processor owns the parameter objects; this keeps plain pointers to them.
    Built on the processor's construction thread, after the engine.
*/
class Parameters
{
public:
    explicit Parameters (CalvorAudioProcessor& processor);
    ~Parameters();

    /** Any thread: every identified parameter of the processor, in host order, as an array of
        {"id", "value"} objects with the normalised values. */
    juce::var toVar() const;
    /** Any thread the host restores on: sets the values of such an array without notifying the
        host; entries that are not objects or match no identifier are skipped. */
    void fromVar (const juce::var& value);

    juce::AudioProcessor& processor;
    juce::AudioParameterFloat* reverbWet = nullptr;
    juce::AudioParameterFloat* volume = nullptr;
    std::vector<juce::AudioParameterFloat*> divisionGains;

private:
    JUCE_DECLARE_NON_COPYABLE (Parameters)
};
