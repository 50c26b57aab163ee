#pragma once

// The one compile-time switch between the two builds: 0 for the stereo build, 1 for the
// multibus build. The build system sets it per variant; a translation unit compiled without it
// (a tool, a fuzz target) gets the stereo build.
#ifndef CALVOR_MULTIBUS
#define CALVOR_MULTIBUS 0
#endif

namespace calvor
{

/**
    What sets the stereo and the multibus builds apart, chosen once here from CALVOR_MULTIBUS.
    Code that differs between the builds reads these values rather than testing the switch
    itself, wherever the difference is a number or a name; only members and operations that
    exist in one build alone stay behind the preprocessor.
*/
struct Variant
{
    static constexpr bool multibus = CALVOR_MULTIBUS != 0;

    /** The plug-in's and the application's name. */
    static constexpr const char* productName = multibus ? "Calvor-multibus" : "Calvor";

    /** Channels the engine mixes and delivers: two (left, right) or eight chest channels. */
    static constexpr int numMixChannels = multibus ? 8 : 2;
    /** Channels a voice renders into: a stereo image, or one channel placed on the chest. */
    static constexpr int numVoiceChannels = multibus ? 1 : 2;
    /** Whether the reverb is heard; the multibus build keeps a reverb that never runs. */
    static constexpr bool hasReverb = ! multibus;

    /** The output buses the processor offers: one stereo bus, or one mono bus per chest
        channel, of which a host may remove all but one (and lay out none). */
    static constexpr int numOutputBuses = multibus ? numMixChannels : 1;
    static constexpr int minOutputBusesInLayout = multibus ? 0 : 1;
    static constexpr int outputBusChannels = multibus ? 1 : 2;
};

} // namespace calvor
