/*
 * Turns a `Spec`'s parameters into normalised cookbook coefficients and runs the filter over
 * blocks. `updateSpec` first rejects unknown types and non-positive Q, then derives w0, its sine
 * and cosine and the shelf/peak amplitude A. It then asks `alphaFor` for the bandwidth term and
 * `coefficientsFor` for the six raw coefficients, and divides five of them by a0. Every failure
 * path falls back to `setIdentity`, so `tick` always gets usable coefficients.
 */
#include "calvor/dsp/filter.h"
#include "calvor/math.h"

#include <cmath>

namespace calvor::dsp
{

namespace
{
// With b0 = 1 and every other term 0, `step` returns its input unchanged.
void setIdentity (BiquadFilter::Spec& params) noexcept
{
    params.a0 = 1.0f;
    params.a1 = 0.0f;
    params.a2 = 0.0f;
    params.b0 = 1.0f;
    params.b1 = 0.0f;
    params.b2 = 0.0f;
}

// These are the types whose alpha divides by q; band-pass, notch and peaking multiply by it
// instead.
bool dividesByQ (std::int32_t type) noexcept
{
    return type == BiquadFilter::lowPass || type == BiquadFilter::highPass || type == BiquadFilter::allPass
        || type == BiquadFilter::lowShelf || type == BiquadFilter::highShelf;
}
} // namespace

namespace
{
// The cookbook's unnormalised coefficients.
struct Coefficients
{
    float b0, b1, b2, a0, a1, a2;
};

/** The cookbook's alpha for the type; false where a band's alpha is undefined (w0 a multiple of
    pi), for which the filter passes its input unchanged. */
bool alphaFor (const BiquadFilter::Spec& params, float s, float w0, float A, float& alpha) noexcept
{
    switch (params.type)
    {
        case BiquadFilter::lowPass:
        case BiquadFilter::highPass:
        case BiquadFilter::allPass:
            // Example: w0 = pi/2 gives s = 1, and q = 0.5 then gives alpha = 1.
            alpha = s / (2.0f * params.q);
            return true;
        case BiquadFilter::bandPass:
        case BiquadFilter::notch:
        case BiquadFilter::peaking:
            // The sinh argument divides by s, so w0 = 0 (a frequency of 0 Hz) is rejected here
            // rather than producing a NaN.
            if (s == 0.0f)
                return false;
            alpha = s * std::sinh (0.3465736f * params.q * w0 / s);
            return true;
        default:
            // Shelf slope form: with q = 1 the middle term vanishes, leaving alpha = s / sqrt (2).
            alpha = s / 2.0f * std::sqrt ((A + 1.0f / A) * (1.0f / params.q - 1.0f) + 2.0f);
            return true;
    }
}

// The low and high shelves differ only in the sign of their (A - 1) cos w0 terms and of b1 and a1.
Coefficients shelfCoefficients (bool low, float c, float alpha, float A) noexcept
{
    const float sqrtA2alpha = 2.0f * std::sqrt (A) * alpha;
    if (low)
        return { A * ((A + 1.0f) - (A - 1.0f) * c + sqrtA2alpha), 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c),
            A * ((A + 1.0f) - (A - 1.0f) * c - sqrtA2alpha), (A + 1.0f) + (A - 1.0f) * c + sqrtA2alpha,
            -2.0f * ((A - 1.0f) + (A + 1.0f) * c), (A + 1.0f) + (A - 1.0f) * c - sqrtA2alpha };
    return { A * ((A + 1.0f) + (A - 1.0f) * c + sqrtA2alpha), -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c),
        A * ((A + 1.0f) + (A - 1.0f) * c - sqrtA2alpha), (A + 1.0f) - (A - 1.0f) * c + sqrtA2alpha,
        2.0f * ((A - 1.0f) - (A + 1.0f) * c), (A + 1.0f) - (A - 1.0f) * c - sqrtA2alpha };
}

Coefficients coefficientsFor (std::int32_t type, float c, float alpha, float A) noexcept
{
    switch (type)
    {
        case BiquadFilter::lowPass:
            return { (1.0f - c) / 2.0f, 1.0f - c, (1.0f - c) / 2.0f, 1.0f + alpha, -2.0f * c, 1.0f - alpha };
        case BiquadFilter::highPass:
            return { (1.0f + c) / 2.0f, -(1.0f + c), (1.0f + c) / 2.0f, 1.0f + alpha, -2.0f * c, 1.0f - alpha };
        case BiquadFilter::bandPass:
            return { alpha, 0.0f, -alpha, 1.0f + alpha, -2.0f * c, 1.0f - alpha };
        case BiquadFilter::notch:
            return { 1.0f, -2.0f * c, 1.0f, 1.0f + alpha, -2.0f * c, 1.0f - alpha };
        case BiquadFilter::allPass:
            return { 1.0f - alpha, -2.0f * c, 1.0f + alpha, 1.0f + alpha, -2.0f * c, 1.0f - alpha };
        case BiquadFilter::peaking:
            return { 1.0f + alpha * A, -2.0f * c, 1.0f - alpha * A, 1.0f + alpha / A, -2.0f * c, 1.0f - alpha / A };
        default:
            return shelfCoefficients (type == BiquadFilter::lowShelf, c, alpha, A);
    }
}
} // namespace

void BiquadFilter::updateSpec (Spec& params) noexcept
{
    if (params.type < lowPass || params.type > highShelf || (dividesByQ (params.type) && ! (params.q > 0.0f)))
    {
        setIdentity (params);
        return;
    }

    // Example: 1000 Hz at 48000 Hz gives w0 of about 0.1309 rad. A gain of 6 dB gives A = 10^0.15,
    // about 1.413.
    const float w0 = params.frequency * math::twoPi<float> / params.sampleRate;
    const float s = std::sin (w0);
    const float c = std::cos (w0);
    const float A = std::pow (10.0f, params.gainDb / 40.0f);

    float alpha = 0.0f;
    if (! alphaFor (params, s, w0, A, alpha))
    {
        setIdentity (params);
        return;
    }

    const auto k = coefficientsFor (params.type, c, alpha, A);
    // a0 is kept unnormalised; the five other coefficients are stored as ratios to it.
    params.a0 = k.a0;
    params.a1 = k.a1 / k.a0;
    params.a2 = k.a2 / k.a0;
    params.b0 = k.b0 / k.a0;
    params.b1 = k.b1 / k.a0;
    params.b2 = k.b2 / k.a0;

    // This catches NaN and infinite values that slipped past the earlier checks, for example a
    // sample rate of 0, which makes w0 infinite and its sine NaN.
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
    // Each in[i] is read before out[i] is written, so in and out may be the same array.
    for (std::size_t i = 0; i < count; ++i)
        out[i] = tick (params, state, in[i]);
}

} // namespace calvor::dsp
