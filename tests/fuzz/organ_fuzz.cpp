// Fuzz target for the organ configuration and plug-in state readers. Every input is read as an
// organ configuration ("organ_config.json" in the documents' Calvor folder, from which an engine
// is built) and as a saved state restored into a processor of the default organ. The engine's
// numbers must be finite and bounded, the processor's parameters finite and within 0 to 1, and a
// restored state must save and restore again unchanged.

#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
juce::File workingFolder;

void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}

juce::String save (CalvorAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block.toString();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Settings and documents in a home folder of their own; the configuration is written to the
    // documents' Calvor folder (the working directory stays, for the fuzzer's own paths).
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("calvor_organ_fuzz", {}, false);
    root.createDirectory();
    for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
        ::setenv (name, root.getFullPathName().toRawUTF8(), 1);
    workingFolder = root.getChildFile ("Documents").getChildFile ("Calvor");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Both live until the process ends and are never destroyed: the framework's shutdown pass
    // would run after its own static list of deleted-at-shutdown objects is gone.
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
    // Built before any configuration file exists: the default organ.
    static auto* processor = new CalvorAudioProcessor();

    {
        const auto config = workingFolder.getChildFile ("organ_config.json");
        if (size > 0 && workingFolder.createDirectory().wasOk() && config.replaceWithData (data, size)
            && calvor::getCustomOrganConfigFile() == config)
        {
            calvor::Engine engine;
            for (int d = 0; d < engine.getNumDivisions(); ++d)
            {
                auto& division = *engine.getDivision (d);
                check (std::isfinite (division.tremulantLevel) && std::abs (division.tremulantLevel) <= calvor::Division::maxTremulantLevel);
                for (int s = 0; s < division.getStopsCount(); ++s)
                {
                    const auto& stop = *division.getStopByIndex (s);
                    check (std::isfinite (stop.gain) && std::abs (stop.gain) <= calvor::Stop::maxGain);
                    check (std::isfinite (stop.chiff) && std::abs (stop.chiff) <= calvor::Stop::maxChiff);
                }
            }
            engine.getPersistentState();
        }
        config.deleteFile();
    }

    {
        processor->setStateInformation (data, (int) size);
        for (auto* parameter : processor->getParameters())
        {
            const float value = parameter->getValue();
            check (std::isfinite (value) && value >= 0.0f && value <= 1.0f);
        }

        const auto first = save (*processor);
        processor->setStateInformation (first.toRawUTF8(), (int) first.getNumBytesAsUTF8());
        check (save (*processor) == first);
    }
    return 0;
}
