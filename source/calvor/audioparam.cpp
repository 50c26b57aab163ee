/*
 * Implements a smoothed parameter and a fixed pool of them. A setter clamps the new value into the
 * range and stores it as the target, then either jumps there at once or leaves nextValue to close
 * a share of the gap on each call. Once the distance falls to the threshold, the value snaps
 * exactly onto the target. The pool hands out elements by index or by name and returns its spare
 * element instead of failing.
 */
#include "calvor/audioparam.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace calvor
{

AudioParameter::AudioParameter (float v, float lo, float hi, float s) noexcept
    : value (v),
      min (lo),
      max (hi),
      target (v),
      smoothing (s),
      smoothingActive (false)
{
}

// Below min gives min, otherwise at most max: with range 0..1, 1.5 gives 1 and -0.2 gives 0.
float AudioParameter::clampTarget (float v) const noexcept
{
    if (v < min)
        return min;
    return std::min (max, v);
}

void AudioParameter::setValue (float v, bool immediate) noexcept
{
    target = clampTarget (v);
    settle (immediate);
}

void AudioParameter::setValue (float v, float s, bool immediate) noexcept
{
    target = clampTarget (v);
    setSmoothing (s);
    settle (immediate);
}

void AudioParameter::settle (bool immediate) noexcept
{
    if (immediate)
    {
        value = target;
        smoothingActive = false;
    }
    else
    {
        updateSmoothing();
    }
}

AudioParameter& AudioParameter::operator= (float v) noexcept
{
    setValue (v, false);
    return *this;
}

void AudioParameter::updateSmoothing() noexcept
{
    smoothingActive = std::abs (value - target) > threshold;

    if (! smoothingActive)
        value = target;
}

void AudioParameter::setSmoothing (float s) noexcept
{
    smoothing = s < 0.0f ? 0.0f : std::min (s, 1.0f);
}

void AudioParameter::setRange (float a, float b) noexcept
{
    min = std::min (a, b);
    max = std::max (a, b);
}

float AudioParameter::nextValue() noexcept
{
    const float distance = std::abs (value - target);
    smoothingActive = distance > threshold;

    if (! smoothingActive)
    {
        value = target;
    }
    else
    {
        // Exponential step: with value 0, target 1 and smoothing 0.5, successive calls give 0.5,
        // 0.75 and 0.875, until the step itself is within the threshold and the value lands
        // exactly on the target.
        const float towardsTarget = target * smoothing;
        const float remaining = value * (1.0f - smoothing);
        const float next = towardsTarget + remaining;
        value = std::abs (next - value) <= threshold ? target : next;
    }

    return value;
}

//==============================================================================
AudioParameterPool::AudioParameterPool (std::size_t count)
    : parameters (count)
{
}

AudioParameterPool::~AudioParameterPool() = default;

AudioParameter& AudioParameterPool::operator[] (int index) noexcept
{
    // Shares the bounds check of the const overload, so a bad index also yields the spare here.
    return const_cast<AudioParameter&> (std::as_const (*this)[index]);
}

const AudioParameter& AudioParameterPool::operator[] (int index) const noexcept
{
    if (index < 0 || (std::size_t) index >= parameters.size())
        return spare;
    return parameters[(std::size_t) index];
}

AudioParameter& AudioParameterPool::findByName (const juce::String& name) noexcept
{
    for (auto& p : parameters)
        if (p.name == name)
            return p;
    return spare;
}

} // namespace calvor
