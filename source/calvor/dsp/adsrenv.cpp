/*
 * Turns stage times into the coefficients and bases that Envelope::next steps; trigger computes
 * all three stages from seconds and the sample rate, and release either switches stage or first
 * recomputes the release.
 */
#include "calvor/dsp/adsrenv.h"

#include <cmath>

namespace calvor::dsp
{

namespace
{
float stageCoefficient (float samples, float ratioLog) noexcept
{
    // For example, a 100-sample decay gives exp (-9.210441 / 100), about 0.912, and ends after
    // about 100 steps; a length of 0 or less gives 0, so the stage lands on its aim, and thus
    // ends, in one step.
    return samples > 0.0f ? std::exp (-ratioLog / samples) : 0.0f;
}
} // namespace

float Envelope::calculate (float samples, float ratio) noexcept
{
    return stageCoefficient (samples, std::log ((1.0f + ratio) / ratio));
}

void Envelope::setRelease (float samples) noexcept
{
    releaseSamples = samples;
    releaseCoef = stageCoefficient (releaseSamples, decayRatioLog);
    releaseBase = (1.0f - releaseCoef) * -0.0001f;
}

void Envelope::trigger (const Trigger& t, float sampleRate) noexcept
{
    sustain = t.sustain;

    attackSamples = sampleRate * t.attack;
    attackCoef = stageCoefficient (attackSamples, attackRatioLog);
    attackBase = (1.0f - attackCoef) * 1.3f;

    decaySamples = sampleRate * t.decay;
    decayCoef = stageCoefficient (decaySamples, decayRatioLog);
    decayBase = (sustain - 0.0001f) * (1.0f - decayCoef);

    setRelease (sampleRate * t.release);

    state = Attack;
    value = 0.0f;
}

void Envelope::release() noexcept
{
    if (state != Off)
        state = Release;
}

void Envelope::release (float seconds, float sampleRate) noexcept
{
    setRelease (seconds * sampleRate);
    state = Release;
}

} // namespace calvor::dsp
