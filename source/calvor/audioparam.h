#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

namespace calvor
{

/**
    A smoothed real-time value: a new value becomes the target, and each step moves the
    current value a fixed share (`smoothing`) of the remaining distance towards it.

    No locks, no atomics, no allocation: each parameter is set and stepped by its owner on
    one thread at a time (the audio thread while rendering, the preparation call before).
*/
class AudioParameter
{
public:
    /** Distances at or below this count as "arrived" (single-precision epsilon, 2^-23). */
    static constexpr float threshold = 1.1920929e-7f;

    /** Stores the four values unchanged; the target is the value, not smoothing. Any thread. */
    AudioParameter (float value = 0.0f, float min = 0.0f, float max = 1.0f, float smoothing = 0.5f) noexcept;

    /** Target = v clamped to the range; immediate jumps there, otherwise smoothing starts.
        Owner's thread (audio thread while rendering). */
    void setValue (float v, bool immediate) noexcept;

    /** As above, also setting the smoothing coefficient (clamped to 0..1) between storing
        the target and the jump or smoothing check. Owner's thread. */
    void setValue (float v, float s, bool immediate) noexcept;

    /** The same as setValue (v, false). Owner's thread. */
    AudioParameter& operator= (float v) noexcept;

    /** Checks whether value and target differ by more than the threshold; snaps when not.
        Owner's thread. */
    void updateSmoothing() noexcept;

    /** Smoothing coefficient, clamped to 0..1. Owner's thread. */
    void setSmoothing (float s) noexcept;

    /** Min and max from the two bounds in either order; value and target stay as they are.
        Owner's thread. */
    void setRange (float a, float b) noexcept;

    /** One step towards the target, once per sample; returns the new value. Owner's thread. */
    float nextValue() noexcept;

    /** True while the value has not settled on the target. Owner's thread. */
    bool isSmoothing() const noexcept { return smoothingActive || value != target; }

    /** The name is given once, before use. Like the operations, every field belongs to the
        owner's thread. */
    juce::String name;
    float value;
    float min;
    float max;
    float target;
    float smoothing;
    bool smoothingActive;

private:
    float clampTarget (float v) const noexcept;
    /** Jumps to the target when immediate, else runs the smoothing check. */
    void settle (bool immediate) noexcept;
};

/**
    A fixed set of smoothed parameters found by index or by name. A lookup never fails: a
    bad index or an unknown name yields one shared spare element.

    Construction and destruction allocate (owner's thread, never while rendering); lookups
    allocate nothing and may be made on the owner's thread, the audio thread included.
*/
class AudioParameterPool
{
public:
    /** `count` elements with the default values, then the spare. Message thread or
        construction thread. */
    explicit AudioParameterPool (std::size_t count);
    ~AudioParameterPool();

    /** The element at index, or the spare when the index is out of range. Owner's thread. */
    AudioParameter& operator[] (int index) noexcept;
    const AudioParameter& operator[] (int index) const noexcept;

    /** The first element whose name equals the given one exactly, or the spare.
        Owner's thread. */
    AudioParameter& findByName (const juce::String& name) noexcept;

    /** Number of elements, the spare not counted. Any thread. */
    std::size_t size() const noexcept { return parameters.size(); }

    std::vector<AudioParameter> parameters;
    AudioParameter spare;
};

} // namespace calvor
