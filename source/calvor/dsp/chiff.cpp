#include "calvor/dsp/chiff.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <limits>

namespace calvor::dsp
{

//==============================================================================
SharedRandom::SharedRandom()
    : SharedRandom (juce::Random().getSeed())
{
}

SharedRandom::SharedRandom (std::int64_t s) noexcept
    : seed ((std::uint64_t) s)
{
}

void SharedRandom::setSeed (std::int64_t s) noexcept
{
    seed.store ((std::uint64_t) s, std::memory_order_relaxed);
}

float SharedRandom::toFloat (std::uint64_t s) noexcept
{
    const auto bits = (std::uint32_t) (s >> 16);
    const float result = (float) bits / ((float) std::numeric_limits<std::uint32_t>::max() + 1.0f);
    return result == 1.0f ? 1.0f - std::numeric_limits<float>::epsilon() : result;
}

float SharedRandom::nextFloat() noexcept
{
    auto current = seed.load (std::memory_order_relaxed);
    std::uint64_t next;
    do
        next = step (current);
    while (! seed.compare_exchange_weak (current, next, std::memory_order_relaxed));

    return toFloat (next);
}

void SharedRandom::fill (float* dest, int count) noexcept
{
    constexpr int run = 64;

    while (count > 0)
    {
        const int n = std::min (count, run);
        auto first = seed.load (std::memory_order_relaxed);

        for (;;)
        {
            auto s = first;
            for (int i = 0; i < n; ++i)
            {
                s = step (s);
                dest[i] = toFloat (s);
            }

            // Publish the whole run at once; if another thread drew meanwhile, redo it from there.
            if (seed.compare_exchange_weak (first, s, std::memory_order_relaxed))
                break;
        }

        dest += n;
        count -= n;
    }
}

//==============================================================================
Chiff::Chiff()
{
    filterSpec.type = BiquadFilter::lowPass;
    filterSpec.sampleRate = sampleRate;
    filterSpec.frequency = 0.0f;
    filterSpec.q = 0.7071f;
    filterSpec.gainDb = 0.0f;
}

SharedRandom& Chiff::getNoiseSource()
{
    static SharedRandom rnd;
    return rnd;
}

void Chiff::setFrequency (float f) noexcept
{
    if (! (f >= minimumFrequency))
        f = minimumFrequency;

    period = sampleRate / f;
    filterSpec.frequency = std::min (4.0f * f, 19845.0f);
}

void Chiff::trigger() noexcept
{
    noiseEnvelope.trigger ({ 0.01f, 0.0f, 1.0f, 0.02f }, sampleRate);
    chiffEnvelope.trigger (chiffTrigger, sampleRate);
    loop.reset();
    BiquadFilter::updateSpec (filterSpec);
    BiquadFilter::resetState (filterSpec, filterState);
}

void Chiff::release() noexcept
{
    noiseEnvelope.release();
    chiffEnvelope.release();
}

void Chiff::reset() noexcept
{
    loop.reset();
    BiquadFilter::resetState (filterSpec, filterState);
}

void Chiff::process (float* buffer, int count) noexcept
{
    auto& rnd = getNoiseSource();

    if (chiffEnvelope.state == Envelope::Off)
        return;

    constexpr int run = 64;
    float noise[run];

    if (noiseEnvelope.state == Envelope::Sustain && chiffEnvelope.state == Envelope::Sustain)
    {
        const float level = chiffEnvelope.value * gain;
        if (level < 0.0001f || count <= 0)
            return;

        const float n = noiseEnvelope.value;
        for (int start = 0; start < count; start += run)
        {
            const int length = std::min (run, count - start);
            rnd.fill (noise, length);

            for (int i = 0; i < length; ++i)
            {
                const float r = noise[i];
                const float injected = (2.0f * r - 1.0f) * n;
                const float x = BiquadFilter::tick (filterSpec, filterState, loop.read (period));
                const float s = x + injected;
                loop.write (s);
                buffer[start + i] += level * s;
            }
        }
        return;
    }

    for (int start = 0; start < count; start += run)
    {
        const int length = std::min (run, count - start);
        rnd.fill (noise, length);

        for (int i = 0; i < length; ++i)
        {
            const float r = noise[i];
            const float injected = (2.0f * r - 1.0f) * noiseEnvelope.next();
            const float x = BiquadFilter::tick (filterSpec, filterState, loop.read (period));
            const float s = x + injected;
            loop.write (s);
            buffer[start + i] += s * gain * chiffEnvelope.next();
        }
    }
}

} // namespace calvor::dsp
