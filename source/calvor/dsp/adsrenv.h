#pragma once

#include <cstdint>

namespace calvor::dsp
{

/**
    Exponential attack-decay-sustain-release envelope, stepped once per sample.

    Every stage is the one-pole recursion value = value * coef + base, aimed past its end point
    and ended when it crosses it: the attack aims at 1.3 and ends at 1, the decay aims at
    sustain - 0.0001 and ends at the sustain, the release aims at -0.0001 and ends at 0.

    Plain arithmetic on the object: no allocation, no locks. Used by its owner on one thread
    (the audio thread).
*/
class Envelope
{
public:
    enum State : std::int32_t
    {
        Off = 0,
        Attack = 1,
        Decay = 2,
        Sustain = 3,
        Release = 4
    };

    /** Stage times in seconds and the sustain level (0 to 1). */
    struct Trigger
    {
        float attack = 0.0f;
        float decay = 0.0f;
        float sustain = 0.0f;
        float release = 0.0f;
    };

    /** ln (1.3 / 0.3): the attack's aim lies 0.3 beyond its end. */
    static constexpr float attackRatioLog = 1.466337f;
    /** ln (1.0001 / 0.0001): decay and release aim 0.0001 beyond their ends. */
    static constexpr float decayRatioLog = 9.210441f;

    /** All fields zero: `Off`, value 0. Any thread. */
    Envelope() noexcept = default;

    /** Computes the three stages and enters `Attack` from 0. Audio thread. */
    void trigger (const Trigger& t, float sampleRate) noexcept;

    /** One step; returns the new value. Audio thread. */
    float next() noexcept;

    /** Enters `Release` unless `Off`. Audio thread. */
    void release() noexcept;

    /** Recomputes the release stage for a new time and enters `Release` from any state.
        Audio thread. */
    void release (float seconds, float sampleRate) noexcept;

    /** The multiplier that takes a stage of height 1, aimed `ratio` beyond its end, to that end
        in `samples` steps; 0 when samples <= 0. Any thread. */
    static float calculate (float samples, float ratio) noexcept;

    std::int32_t state = Off;
    float value = 0.0f;
    float attackSamples = 0.0f;
    float attackCoef = 0.0f;
    float attackBase = 0.0f;
    float decaySamples = 0.0f;
    float decayCoef = 0.0f;
    float decayBase = 0.0f;
    float releaseSamples = 0.0f;
    float releaseCoef = 0.0f;
    float releaseBase = 0.0f;
    float sustain = 0.0f;

private:
    void setRelease (float samples) noexcept;
};

// Inline: the chiff steps two envelopes every sample.
inline float Envelope::next() noexcept
{
    switch (state)
    {
        case Attack:
            value = value * attackCoef + attackBase;
            if (value >= 1.0f)
            {
                value = 1.0f;
                state = Decay;
            }
            break;

        case Decay:
            value = value * decayCoef + decayBase;
            if (value <= sustain)
            {
                value = sustain;
                state = sustain > 0.0f ? Sustain : Off;
            }
            break;

        case Release:
            value = value * releaseCoef + releaseBase;
            if (value <= 0.0f)
            {
                value = 0.0f;
                state = Off;
            }
            break;

        default:
            break;
    }

    return value;
}

} // namespace calvor::dsp
