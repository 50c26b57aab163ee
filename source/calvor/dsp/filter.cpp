#include "calvor/dsp/filter.h"

#include <cmath>

namespace calvor::dsp
{

namespace
{
    void setIdentity (BiquadFilter::Spec& spec) noexcept
    {
        spec.a0 = 1.0f;
        spec.a1 = 0.0f;
        spec.a2 = 0.0f;
        spec.b0 = 1.0f;
        spec.b1 = 0.0f;
        spec.b2 = 0.0f;
    }

    bool dividesByQ (std::int32_t type) noexcept
    {
        return type == BiquadFilter::lowPass || type == BiquadFilter::highPass || type == BiquadFilter::allPass
            || type == BiquadFilter::lowShelf || type == BiquadFilter::highShelf;
    }
} // namespace

void BiquadFilter::updateSpec (Spec& spec) noexcept
{
    if (spec.type < lowPass || spec.type > highShelf || (dividesByQ (spec.type) && ! (spec.q > 0.0f)))
    {
        setIdentity (spec);
        return;
    }

    const float w0 = spec.frequency * 6.2831855f / spec.sampleRate;
    const float s = std::sin (w0);
    const float c = std::cos (w0);
    const float A = std::pow (10.0f, spec.gainDb / 40.0f);

    float alpha = 0.0f;
    switch (spec.type)
    {
        case lowPass:
        case highPass:
        case allPass:
            alpha = s / (2.0f * spec.q);
            break;
        case bandPass:
        case notch:
        case peaking:
            if (s == 0.0f)
            {
                setIdentity (spec);
                return;
            }
            alpha = s * std::sinh (0.3465736f * spec.q * w0 / s);
            break;
        default:
            alpha = s / 2.0f * std::sqrt ((A + 1.0f / A) * (1.0f / spec.q - 1.0f) + 2.0f);
            break;
    }

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a0 = 1.0f, a1 = 0.0f, a2 = 0.0f;
    const float sqrtA2alpha = 2.0f * std::sqrt (A) * alpha;

    switch (spec.type)
    {
        case lowPass:
            b0 = (1.0f - c) / 2.0f;
            b1 = 1.0f - c;
            b2 = (1.0f - c) / 2.0f;
            a0 = 1.0f + alpha;
            a1 = -2.0f * c;
            a2 = 1.0f - alpha;
            break;
        case highPass:
            b0 = (1.0f + c) / 2.0f;
            b1 = -(1.0f + c);
            b2 = (1.0f + c) / 2.0f;
            a0 = 1.0f + alpha;
            a1 = -2.0f * c;
            a2 = 1.0f - alpha;
            break;
        case bandPass:
            b0 = alpha;
            b1 = 0.0f;
            b2 = -alpha;
            a0 = 1.0f + alpha;
            a1 = -2.0f * c;
            a2 = 1.0f - alpha;
            break;
        case notch:
            b0 = 1.0f;
            b1 = -2.0f * c;
            b2 = 1.0f;
            a0 = 1.0f + alpha;
            a1 = -2.0f * c;
            a2 = 1.0f - alpha;
            break;
        case allPass:
            b0 = 1.0f - alpha;
            b1 = -2.0f * c;
            b2 = 1.0f + alpha;
            a0 = 1.0f + alpha;
            a1 = -2.0f * c;
            a2 = 1.0f - alpha;
            break;
        case peaking:
            b0 = 1.0f + alpha * A;
            b1 = -2.0f * c;
            b2 = 1.0f - alpha * A;
            a0 = 1.0f + alpha / A;
            a1 = -2.0f * c;
            a2 = 1.0f - alpha / A;
            break;
        case lowShelf:
            b0 = A * ((A + 1.0f) - (A - 1.0f) * c + sqrtA2alpha);
            b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c);
            b2 = A * ((A + 1.0f) - (A - 1.0f) * c - sqrtA2alpha);
            a0 = (A + 1.0f) + (A - 1.0f) * c + sqrtA2alpha;
            a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c);
            a2 = (A + 1.0f) + (A - 1.0f) * c - sqrtA2alpha;
            break;
        case highShelf:
        default:
            b0 = A * ((A + 1.0f) + (A - 1.0f) * c + sqrtA2alpha);
            b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c);
            b2 = A * ((A + 1.0f) + (A - 1.0f) * c - sqrtA2alpha);
            a0 = (A + 1.0f) - (A - 1.0f) * c + sqrtA2alpha;
            a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c);
            a2 = (A + 1.0f) - (A - 1.0f) * c - sqrtA2alpha;
            break;
    }

    spec.a0 = a0;
    spec.a1 = a1 / a0;
    spec.a2 = a2 / a0;
    spec.b0 = b0 / a0;
    spec.b1 = b1 / a0;
    spec.b2 = b2 / a0;

    if (! (std::isfinite (spec.a1) && std::isfinite (spec.a2) && std::isfinite (spec.b0)
           && std::isfinite (spec.b1) && std::isfinite (spec.b2)))
        setIdentity (spec);
}

void BiquadFilter::resetState (const Spec&, State& state) noexcept
{
    state = {};
}

void BiquadFilter::process (const Spec& spec, State& state, const float* in, float* out, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = tick (spec, state, in[i]);
}

} // namespace calvor::dsp
