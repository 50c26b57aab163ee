#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace calvor
{

/**
    Peak magnitude and RMS level of the audio that last passed a point of the render path.

    The audio thread measures and stores (peak first, then RMS, each with an atomic
    exchange); the message thread reads `peak` and `rms` at any time. The two values are not
    updated as a pair. Nothing here allocates or locks.
*/
class LevelMeter
{
public:
    /** Peak 0 and RMS 0. Any thread. */
    LevelMeter() noexcept = default;

    /** Copies both values. Any thread, lock-free. */
    LevelMeter (const LevelMeter& other) noexcept;

    /** Stores both values of the other meter (peak first); nothing when assigned to itself.
        Audio thread (any thread, lock-free). */
    LevelMeter& operator= (const LevelMeter& other) noexcept;

    /** Peak and RMS: each the largest over all channels of that channel's figure.
        A buffer marked clear or without channels gives 0. Audio thread. */
    void process (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Peak and RMS of one channel; a channel outside the buffer gives 0. Audio thread. */
    void process (const juce::AudioBuffer<float>& buffer, int channel) noexcept;

    /** Peak and RMS of `count` samples; a count below 1 gives 0. Audio thread. */
    void process (const float* samples, int count) noexcept;

    /** Largest absolute sample value of the last measurement. Written by the audio thread,
        read by the message thread. */
    std::atomic<float> peak { 0.0f };
    /** RMS level of the last measurement; threads as for `peak`. */
    std::atomic<float> rms { 0.0f };

private:
    void store (float newPeak, float newRms) noexcept;
};

} // namespace calvor
