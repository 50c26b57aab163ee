#pragma once

#include <juce_core/juce_core.h>

#include "support/scopedhome.h"

#include <vector>

namespace calvor::test
{

/** A small stop definition written as a user's file: one sounding harmonic. */
struct TestDefinition
{
    juce::String name;
    int noteMin = 36;
    int noteMax = 96;
    int fn = 1;
    int fd = 1;
};

/**
    A fresh home folder holding the given stop definitions and organ configuration in the
    user's Calvor folder, with the process-wide store and engine state rebuilt from them. On
    destruction both are deleted again, so later tests build them from their own files.
    Test thread only.
*/
class ScopedOrgan
{
public:
    ScopedOrgan (const std::vector<TestDefinition>& definitions, const juce::String& configuration);
    ~ScopedOrgan();

    /** Deletes the process-wide engine state and stop definition store, if they exist. */
    static void resetGlobals();

    ScopedHome home;
};

/** An organ configuration of one division, "M", holding one stop, "S", of the definition "A". */
constexpr const char* oneStopOrgan = R"({"divisions": [{"name": "M", "stops": [{"name": "S", "pipe": "A"}]}]})";

} // namespace calvor::test
