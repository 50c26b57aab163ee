#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace calvor::dsp
{

/**
    Band-limited conversion of a whole recorded buffer from one sample rate to another, for
    material that is prepared once (impulse responses), not for streams.

    Each output sample is the sum of the input samples around its instant, weighted by a
    Kaiser-windowed sinc (beta 8.96, 64 taps of the lower of the two rates, cut off at 0.48 of
    the lower rate: flat to 0.4355 of it, at least 90 dB down from 0.5245 of it), read from a
    table of 2048 points per tap with straight-line interpolation. Between whole rates whose
    ratio reduces to at most maxPhases output samples per cycle (44100 to 48000: 160; to 96000:
    320), the weights of each phase are read once and reused. From 44100 Hz up, the
    passband reaches 19.2 kHz and every image of it lies above 23.1 kHz; going down, the filter
    narrows with the output rate, so nothing in the passband is folded.

    The output starts at the input's first instant and is ceil(n * targetRate / sourceRate)
    samples long; input beyond either end counts as silence.

    Construction builds the table (allocates); process() is const and may run on several
    threads at once. Any thread but the audio thread.
*/
class SincResampler
{
public:
    static constexpr int halfTaps = 32;
    static constexpr int tableResolution = 2048;
    static constexpr double cutoff = 0.48;
    static constexpr double beta = 8.96;
    static constexpr int maxPhases = 4096;

    /** Both rates finite and positive. */
    SincResampler (double sourceRate, double targetRate);

    /** The buffer at the target rate, every channel, each sample multiplied by `gain`. */
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& source, float gain) const;

    /** The output length for `sourceLength` input samples. */
    int getOutputLength (int sourceLength) const noexcept;

private:
    /** The kernel at `distance` input samples, 0 beyond its reach. */
    float weight (double distance) const noexcept;
    /** The weights of every phase of a polyphase cycle of `up` outputs: row r holds taps
        -before .. rowLength - before - 1 around the input instant r / up, times weightGain. */
    std::vector<float> phaseRows (std::int64_t up, int before, int rowLength, float weightGain) const;

    double sourceRate, targetRate;
    double scale; // min (1, targetRate / sourceRate): the filter's width relative to the input's
    double reach; // half the filter's span in input samples
    std::vector<float> table; // the kernel at distances i / tableResolution, in samples of the lower rate
};

} // namespace calvor::dsp
