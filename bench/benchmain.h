#pragma once

#include "support/organfixture.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

namespace calvor::bench
{

/** Runs the program's benchmarks with the framework initialised and the settings, documents and
    working directory in a fresh folder, then lets the process-wide state go. */
inline int runInFreshHome (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    calvor::test::ScopedHome home;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    calvor::test::ScopedOrgan::resetGlobals();
    return 0;
}

} // namespace calvor::bench
