#include "support/organfixture.h"

#include "calvor/addsynth.h"
#include "calvor/globals.h"

namespace calvor::test
{

// Writes stop definition files and an organ configuration into a temporary home folder, then
// clears the process-wide engine state and the definition store. Whatever reads those globals next
// rebuilds them from these files.
ScopedOrgan::ScopedOrgan (const std::vector<TestDefinition>& definitions, const juce::String& configuration)
{
    // Deletes any store or engine left by an earlier test before the files are written.
    resetGlobals();

    const auto folder = home.getDocumentsCalvorFolder();
    folder.createDirectory();

    for (const auto& definition : definitions)
    {
        Addsynth synth;
        synth.note_min = definition.noteMin;
        synth.note_max = definition.noteMax;
        synth.fn = definition.fn;
        synth.fd = definition.fd;
        // Sets every point of row 0 of h_lev to -10.
        for (int i = 0; i < N_func::numPoints; ++i)
            synth.h_lev.setValue (0, i, -10.0f);

        const auto file = folder.getChildFile (definition.name + ".cv0");
        // The stream is closed at the end of each loop pass, so each file is complete before the
        // next one is written.
        juce::FileOutputStream out (file);
        synth.write (out);
    }

    folder.getChildFile ("organ_config.json").replaceWithText (configuration);
}

// The member home is destroyed after this body runs, so the globals are deleted while their folder
// still exists.
ScopedOrgan::~ScopedOrgan()
{
    resetGlobals();
}

void ScopedOrgan::resetGlobals()
{
    delete EngineGlobal::getInstanceWithoutCreating();
    delete Model::getInstanceWithoutCreating();
}

} // namespace calvor::test
