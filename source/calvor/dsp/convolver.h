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
    construction and destruction, the preparing thread or the audio thread (an impulse-response
    switch at the start of a block) for setLength, prepareToPlay, setZeroDelay, setIR and reset,
    and the audio thread for the rest.
*/
class Convolver
{
public:
    /** Dry 0, wet 1, zero delay, length 0, idle; starts the worker thread. */
    Convolver();

    /** Stops and joins the worker thread before anything else is released. */
    ~Convolver();

    /** The impulse-response length to cover, taking effect at the next prepareToPlay; a
        negative count counts as 0. Preparing thread or audio thread. */
    void setLength (int samples);

    /** The stored length in samples. Any thread, lock-free. */
    int length() const noexcept;

    /** Makes the reverb active with room for length() samples and a silent impulse response;
        the arguments are not used. Allocates. Preparing thread or audio thread. */
    void prepareToPlay (float sampleRate, std::size_t blockSize);

    /** The mode used by the next setIR and by every process call. */
    void setZeroDelay (bool shouldBeZeroDelay) noexcept;
    bool zeroDelay() const noexcept;

    /** Loads an impulse response: channel 0 for the left input, channel 1 for the right (a
        one-channel response serves both), cut or padded to the room prepared for. Clears all
        signal memory. Prepares the reverb first when it was never prepared. Allocates and
        transforms the whole response. Preparing thread or audio thread. */
    void setIR (const juce::AudioBuffer<float>& ir);

    /** Clears the impulse response and all signal memory. Preparing thread or audio thread. */
    void reset();

    /** Sets the dry and wet gains, at once or smoothed over the following samples. Audio
        thread. */
    void setDryWet (float dry, float wet, bool immediate) noexcept;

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
