#include "calvor/dsp/filter.h"
#include "calvor/math.h"

#include <cmath>

namespace calvor::dsp
{

namespace
{
void setIdentity (BiquadFilter::Spec& params) noexcept
{
    params.a0 = 1.0f;
    params.a1 = 0.0f;
    params.a2 = 0.0f;
    params.b0 = 1.0f;
    params.b1 = 0.0f;
    params.b2 = 0.0f;
}

bool dividesByQ (std::int32_t type) noexcept
{
    return type == BiquadFilter::lowPass || type == BiquadFilter::highPass || type == BiquadFilter::allPass
        || type == BiquadFilter::lowShelf || type == BiquadFilter::highShelf;
}
} // namespace

void BiquadFilter::updateSpec (Spec& params) noexcept
{
    if (params.type < lowPass || params.type > highShelf || (dividesByQ (params.type) && ! (params.q > 0.0f)))
    {
        setIdentity (params);
        return;
    }

    const float w0 = params.frequency * math::twoPi<float> / params.sampleRate;
    const float s = std::sin (w0);
    const float c = std::cos (w0);
    const float A = std::pow (10.0f, params.gainDb / 40.0f);

    float alpha = 0.0f;
    switch (params.type)
    {
        case lowPass:
        case highPass:
        case allPass:
            alpha = s / (2.0f * params.q);
            break;
        case bandPass:
        case notch:
        case peaking:
            if (s == 0.0f)
            {
                setIdentity (params);
                return;
            }
            alpha = s * std::sinh (0.3465736f * params.q * w0 / s);
            break;
        default:
            alpha = s / 2.0f * std::sqrt ((A + 1.0f / A) * (1.0f / params.q - 1.0f) + 2.0f);
            break;
    }

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a0 = 1.0f, a1 = 0.0f, a2 = 0.0f;
    const float sqrtA2alpha = 2.0f * std::sqrt (A) * alpha;

    switch (params.type)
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

    params.a0 = a0;
    params.a1 = a1 / a0;
    params.a2 = a2 / a0;
    params.b0 = b0 / a0;
    params.b1 = b1 / a0;
    params.b2 = b2 / a0;

    if (! (std::isfinite (params.a1) && std::isfinite (params.a2) && std::isfinite (params.b0)
            && std::isfinite (params.b1) && std::isfinite (params.b2)))
        setIdentity (params);
}

void BiquadFilter::resetState (const Spec&, State& state) noexcept
{
    state = {};
}

void BiquadFilter::process (const Spec& params, State& state, const float* in, float* out, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = tick (params, state, in[i]);
}

} // namespace calvor::dsp
