#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <memory>

namespace calvor::dsp
{

/**
    The stereo convolution reverb: the left input convolved with channel 0 and the right input
    with channel 1 of a room impulse response, mixed with the dry input under two smoothed
    gains.

    In zero-delay mode (the default) a zero-latency head covers impulse-response samples 0 to
    4095 and a partitioned tail the samples from 4096 on; in tail-only mode the tail covers the
    whole response and the wet signal is 4096 samples late. The tail's far partitions are summed
    on the reverb's own worker thread, or inline when rendering offline; the output is the same
    either way.

    Every operation but length() runs on one thread at a time: the engine's owner thread for
    construction and destruction, and the thread that configures it for setLength,
    prepareToPlay, setZeroDelay, setIR and reset: the preparing thread, or the thread that posts
    an impulse-response switch, which configures a reverb the audio thread does not use and
    then hands it over. The audio thread runs the rest. Configuring first
    retires the tail's partition jobs, waiting for one under way on the worker thread, so a
    reverb that the audio thread has just given up may be configured at once.
*/
class Convolver
{
public:
    /** Dry 0, wet 1, zero delay, length 0, idle; starts the worker thread. */
    Convolver();

    /** Stops and joins the worker thread before anything else is released. */
    ~Convolver();

    /** The impulse-response length to cover, taking effect at the next prepareToPlay; a
        negative count counts as 0. Configuring thread. */
    void setLength (int samples);

    /** The stored length in samples. Any thread, lock-free. */
    int length() const noexcept;

    /** Makes the reverb active with room for length() samples and a silent impulse response;
        the arguments are not used. Allocates. Configuring thread. */
    void prepareToPlay (float sampleRate, std::size_t blockSize);

    /** The mode used by the next setIR and by every process call. Configuring thread; the
        audio thread may read it. */
    void setZeroDelay (bool shouldBeZeroDelay) noexcept;
    bool zeroDelay() const noexcept;

    /** Loads an impulse response: channel 0 for the left input, channel 1 for the right (a
        one-channel response serves both), cut or padded to the room prepared for. Clears all
        signal memory. Prepares the reverb first when it was never prepared. Allocates and
        transforms the whole response. Configuring thread. */
    void setIR (const juce::AudioBuffer<float>& ir);

    /** Clears the impulse response and all signal memory. Configuring thread. */
    void reset();

    /** Sets the dry and wet gains, at once or smoothed over the following samples. Audio
        thread. */
    void setDryWet (float dry, float wet, bool immediate) noexcept;

    /** Takes the dry and wet gains of another reverb as they stand, smoothing included, so that
        the mix goes on as it was when this one takes the other's place. Allocates nothing.
        Audio thread. */
    void copyDryWetFrom (const Convolver& other) noexcept;

    /** True unless the wet gain and its target are both at or below 0. Audio thread. */
    bool isAudible() const noexcept;

    /** True: the tail is computed on the calling thread; false: on the worker thread. A change
        first retires the jobs already posted. Audio thread. */
    void setNonRealtime (bool nonRealtime);

    /** Mixes numSamples samples; the outputs may be the inputs. Idle: writes nothing. Audio
        thread. */
    void process (const float* inL, const float* inR, float* outL, float* outR, std::size_t numSamples) noexcept;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace calvor::dsp
