#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "support/scopedhome.h"

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // Settings, documents and the working directory all live in a fresh folder for the whole run;
    // tests that need their own folder make one with ScopedHome.
    calvor::test::ScopedHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    return RUN_ALL_TESTS();
}
