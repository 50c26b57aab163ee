/*
 * Creates the processor's host parameters, all floats from 0 to 1, and saves or restores their
 * normalised values as a juce::var array. The constructor registers reverb and volume, then one
 * gain per engine division, and hands each division its own gain pointer. toVar and fromVar both
 * walk the processor's full parameter list and match entries by identifier.
 */
#include "Parameters.h"
#include "calvor/json.h"

#include "PluginProcessor.h"

namespace
{
juce::AudioParameterFloat* addParameter (juce::AudioProcessor& processor, const juce::String& id, const juce::String& name, float defaultValue)
{
    auto parameter = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, 0.0f, 1.0f, defaultValue);
    auto* raw = parameter.get();
    // The processor takes ownership here; the returned raw pointer stays valid as long as the
    // processor does.
    processor.addParameter (parameter.release());
    return raw;
}
} // namespace

Parameters::Parameters (CalvorAudioProcessor& owner)
    : processor (owner)
{
    reverbWet = addParameter (processor, "reverb_wet", "Reverb", 0.25f);
    volume = addParameter (processor, "volume", "Volume", 0.5f);

    auto& engine = owner.getEngine();
    for (int i = 0; i < engine.getNumDivisions(); ++i)
    {
        auto* division = engine.getDivision (i);
        // Identifiers come from the division index ("gain_0", "gain_1", …), so saved gains follow
        // position, not division name.
        auto* gain = addParameter (processor, "gain_" + juce::String (i), division->name + " gain", 0.5f);
        divisionGains.push_back (gain);
        division->gainParameter = gain;
    }
}

Parameters::~Parameters() = default;

juce::var Parameters::toVar() const
{
    juce::Array<juce::var> values;
    for (auto* parameter : processor.getParameters())
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("id", withId->getParameterID());
            // getValue is the normalised 0..1 value, which is the same scale fromVar writes back.
            entry->setProperty ("value", (double) withId->getValue());
            values.add (juce::var (entry));
        }
    }
    return values;
}

void Parameters::fromVar (const juce::var& value)
{
    const auto* entries = value.getArray();
    if (entries == nullptr)
        return;

    for (const auto& entry : *entries)
    {
        if (! calvor::json::isObject (entry))
            continue;

        // A value that is not a finite number ("nan", "inf") is ignored: the host would play it
        // at full volume and save it as null.
        const auto id = entry["id"].toString();
        const auto number = calvor::json::toFiniteNumber (entry["value"]);
        if (! number)
            continue;
        // Out-of-range numbers are clamped, not rejected: 1.7 becomes 1.0 and -0.2 becomes 0.0.
        const auto normalised = (float) juce::jlimit (0.0, 1.0, *number);
        for (auto* parameter : processor.getParameters())
        {
            // The first parameter with that identifier takes the value. Each entry rescans the
            // whole list.
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter); withId != nullptr && withId->getParameterID() == id)
            {
                withId->setValue (normalised);
                break;
            }
        }
    }
}
