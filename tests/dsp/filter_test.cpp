/*
 * Tests the biquad design and its per-sample filter for type codes 0 to 7: low-pass, high-pass,
 * band-pass, notch, all-pass, peaking, low shelf and high shelf. A Spec is filled with type, rate,
 * frequency, q and gain, and updateSpec then computes its coefficients. tick and process run the
 * filter against a separate State that carries the previous inputs and outputs. Responses are
 * measured by driving sines through tick and compared with a double-precision evaluation of the
 * same design formulas. Further tests cover DC behaviour, block processing and degenerate
 * parameters that must collapse to a pass-through.
 */
#include "calvor/dsp/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using calvor::dsp::BiquadFilter;

namespace
{
// Coefficients are only meaningful after updateSpec. The default rate of 44100 matches the rate
// measureDb and referenceDb assume.
BiquadFilter::Spec makeSpec (int type, float frequency, float q, float gainDb = 0.0f, float sampleRate = 44100.0f)
{
    BiquadFilter::Spec params {};
    params.type = type;
    params.sampleRate = sampleRate;
    params.frequency = frequency;
    params.q = q;
    params.gainDb = gainDb;
    BiquadFilter::updateSpec (params);
    return params;
}

// Gain of a sine at `probe` Hz through the filter, in dB, measured after the transient.
double measureDb (const BiquadFilter::Spec& params, double probe)
{
    // The first 20000 samples let the start-up transient decay and are not counted. The ratio of
    // output to input energy over the next 40000 is a power ratio, hence 10·log10.
    constexpr int settle = 20000;
    constexpr int length = 40000;
    BiquadFilter::State state;
    BiquadFilter::resetState (params, state);

    double inEnergy = 0.0, outEnergy = 0.0;
    for (int i = 0; i < settle + length; ++i)
    {
        const float x = (float) std::sin (2.0 * M_PI * probe * i / 44100.0);
        const float y = BiquadFilter::tick (params, state, x);
        if (i >= settle)
        {
            inEnergy += (double) x * x;
            outEnergy += (double) y * y;
        }
    }
    return 10.0 * std::log10 (outEnergy / inEnergy);
}

// The same cookbook filter designed in double precision and evaluated on the unit circle.
double referenceDb (int type, double f0, double q, double gainDb, double probe)
{
    const double w0 = 2.0 * M_PI * f0 / 44100.0;
    const double s = std::sin (w0), c = std::cos (w0);
    const double A = std::pow (10.0, gainDb / 40.0);
    double alpha;
    // Types 0, 1, 4 and any negative type take alpha from Q. Types 2, 3 and 5 treat q as a
    // bandwidth in octaves. Types 6 and above treat it as a shelf slope and reach the default
    // high-shelf branch below.
    if (type <= 1 || type == 4)
        alpha = s / (2.0 * q);
    else if (type <= 5)
        alpha = s * std::sinh (std::log (2.0) / 2.0 * q * w0 / s);
    else
        alpha = s / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / q - 1.0) + 2.0);
    const double sa = 2.0 * std::sqrt (A) * alpha;

    double b[3], a[3];
    switch (type)
    {
        case 0:
            b[0] = (1 - c) / 2;
            b[1] = 1 - c;
            b[2] = (1 - c) / 2;
            a[0] = 1 + alpha;
            a[1] = -2 * c;
            a[2] = 1 - alpha;
            break;
        case 1:
            b[0] = (1 + c) / 2;
            b[1] = -(1 + c);
            b[2] = (1 + c) / 2;
            a[0] = 1 + alpha;
            a[1] = -2 * c;
            a[2] = 1 - alpha;
            break;
        case 2:
            b[0] = alpha;
            b[1] = 0;
            b[2] = -alpha;
            a[0] = 1 + alpha;
            a[1] = -2 * c;
            a[2] = 1 - alpha;
            break;
        case 3:
            b[0] = 1;
            b[1] = -2 * c;
            b[2] = 1;
            a[0] = 1 + alpha;
            a[1] = -2 * c;
            a[2] = 1 - alpha;
            break;
        case 4:
            b[0] = 1 - alpha;
            b[1] = -2 * c;
            b[2] = 1 + alpha;
            a[0] = 1 + alpha;
            a[1] = -2 * c;
            a[2] = 1 - alpha;
            break;
        case 5:
            b[0] = 1 + alpha * A;
            b[1] = -2 * c;
            b[2] = 1 - alpha * A;
            a[0] = 1 + alpha / A;
            a[1] = -2 * c;
            a[2] = 1 - alpha / A;
            break;
        case 6:
            b[0] = A * ((A + 1) - (A - 1) * c + sa);
            b[1] = 2 * A * ((A - 1) - (A + 1) * c);
            b[2] = A * ((A + 1) - (A - 1) * c - sa);
            a[0] = (A + 1) + (A - 1) * c + sa;
            a[1] = -2 * ((A - 1) + (A + 1) * c);
            a[2] = (A + 1) + (A - 1) * c - sa;
            break;
        default:
            b[0] = A * ((A + 1) + (A - 1) * c + sa);
            b[1] = -2 * A * ((A - 1) + (A + 1) * c);
            b[2] = A * ((A + 1) + (A - 1) * c - sa);
            a[0] = (A + 1) - (A - 1) * c + sa;
            a[1] = 2 * ((A - 1) - (A + 1) * c);
            a[2] = (A + 1) - (A - 1) * c - sa;
            break;
    }

    // z1 is e^(-jω) at the probe frequency, so h is the transfer function on the unit circle.
    // 20·log10 of its magnitude is comparable with the energy ratio measured through tick.
    const auto z1 = std::polar (1.0, -2.0 * M_PI * probe / 44100.0);
    const auto h = (b[0] + b[1] * z1 + b[2] * z1 * z1) / (a[0] + a[1] * z1 + a[2] * z1 * z1);
    return 20.0 * std::log10 (std::abs (h));
}

bool allFinite (const BiquadFilter::Spec& s)
{
    return std::isfinite (s.a0) && std::isfinite (s.a1) && std::isfinite (s.a2)
        && std::isfinite (s.b0) && std::isfinite (s.b1) && std::isfinite (s.b2);
}

struct ResponseCase
{
    const char* name;
    int type;
    float frequency, q, gainDb;
    double probe;
    double lowestDb, highestDb; // the textbook landmark at the probe
};

class BiquadResponse : public testing::TestWithParam<ResponseCase>
{ };
} // namespace

TEST_P (BiquadResponse, MatchesLandmarkAndDoubleReference)
{
    const auto& p = GetParam();
    const auto params = makeSpec (p.type, p.frequency, p.q, p.gainDb);
    const double measured = measureDb (params, p.probe);

    EXPECT_GE (measured, p.lowestDb);
    EXPECT_LE (measured, p.highestDb);

    // A -9000 Hz sine is a negated 9000 Hz sine with the same magnitude. Only probes the reference
    // places above -60 dB are compared, so stopband points with almost no output energy are not
    // held to 0.05 dB.
    for (const double probe : { 50.0, 300.0, 1000.0, 2500.0, -9000.0, 21000.0 })
    {
        const double ref = referenceDb (p.type, p.frequency, p.q, p.gainDb, probe);
        if (ref > -60.0)
        {
            EXPECT_NEAR (measureDb (params, probe), ref, 0.05) << "probe " << probe << " Hz";
        }
    }
}

// Each case pairs a probe with the band its landmark allows. For example, the band-pass edge probe
// at 1000/√2 Hz lies half an octave below centre, which is the -3 dB point of a one-octave band.
// The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P (
    EveryType,
    BiquadResponse,
    testing::Values (
        ResponseCase { "LowPassCutoff", 0, 1000.0f, 0.7071f, 0.0f, 1000.0, -3.06, -2.96 },
        ResponseCase { "LowPassBand", 0, 1000.0f, 0.7071f, 0.0f, 100.0, -0.01, 0.01 },
        ResponseCase { "LowPassStop", 0, 1000.0f, 0.7071f, 0.0f, 10000.0, -45.0, -40.0 },
        ResponseCase { "HighPassCutoff", 1, 1000.0f, 0.7071f, 0.0f, 1000.0, -3.06, -2.96 },
        ResponseCase { "HighPassBand", 1, 1000.0f, 0.7071f, 0.0f, 15000.0, -0.02, 0.02 },
        ResponseCase { "BandPassCentre", 2, 1000.0f, 1.0f, 0.0f, 1000.0, -0.02, 0.02 },
        ResponseCase { "BandPassEdge", 2, 1000.0f, 1.0f, 0.0f, 1000.0 / std::sqrt (2.0), -3.16, -2.86 },
        ResponseCase { "NotchCentre", 3, 1000.0f, 1.0f, 0.0f, 1000.0, -300.0, -40.0 },
        ResponseCase { "NotchAway", 3, 1000.0f, 1.0f, 0.0f, 100.0, -0.05, 0.05 },
        ResponseCase { "AllPass", 4, 1000.0f, 0.7071f, 0.0f, 1000.0, -0.01, 0.01 },
        ResponseCase { "PeakingBoost", 5, 1000.0f, 1.0f, 6.0f, 1000.0, 5.98, 6.02 },
        ResponseCase { "PeakingCut", 5, 2000.0f, 0.5f, -9.0f, 2000.0, -9.02, -8.98 },
        ResponseCase { "LowShelfLow", 6, 500.0f, 1.0f, 6.0f, 20.0, 5.95, 6.05 },
        ResponseCase { "LowShelfHigh", 6, 500.0f, 1.0f, 6.0f, 15000.0, -0.05, 0.05 },
        ResponseCase { "HighShelfLow", 7, 4000.0f, 1.0f, -6.0f, 20.0, -0.05, 0.05 },
        ResponseCase { "HighShelfHigh", 7, 4000.0f, 1.0f, -6.0f, 18000.0, -6.1, -5.9 }),
    [] (const testing::TestParamInfo<ResponseCase>& info) { return std::string (info.param.name); });

TEST (BiquadFilter, ConstantInputAndFirstTick)
{
    // Low-pass, notch and all-pass pass a constant unchanged; band-pass removes it.
    for (const auto& [type, expected] : std::vector<std::pair<int, float>> { { 0, 1.0f }, { 3, 1.0f }, { 4, 1.0f }, { 2, 0.0f } })
    {
        const auto params = makeSpec (type, 1000.0f, 0.7071f);
        BiquadFilter::State state;
        float y = 0.0f;
        // 20000 ticks of a constant let the output settle at the filter's DC gain.
        for (int i = 0; i < 20000; ++i)
            y = BiquadFilter::tick (params, state, 1.0f);
        EXPECT_NEAR (y, expected, 1.0e-4) << "type " << type;
    }

    const auto lp = makeSpec (0, 1000.0f, 0.7071f);
    // With the leading denominator coefficient at 1, DC gain is (b0+b1+b2)/(1+a1+a2). This
    // equality therefore states unity DC gain in the coefficients themselves.
    EXPECT_NEAR (lp.b0 + lp.b1 + lp.b2, 1.0f + lp.a1 + lp.a2, 1.0e-6);
    BiquadFilter::State state;
    // A fresh State carries no history, so the first output is b0 times the input.
    EXPECT_EQ (BiquadFilter::tick (lp, state, 1.0f), lp.b0);
}

TEST (BiquadFilter, FlatPeakingIsTransparent)
{
    const auto params = makeSpec (5, 1000.0f, 1.0f, 0.0f);
    // A = 1, so the numerator equals the denominator.
    EXPECT_EQ (params.b0, 1.0f);
    EXPECT_EQ (params.b1, params.a1);
    EXPECT_EQ (params.b2, params.a2);

    BiquadFilter::State state;
    for (int i = 0; i < 1000; ++i)
    {
        const float x = std::sin (0.05f * (float) i);
        // With numerator equal to denominator, every output must equal its input to within float
        // rounding.
        EXPECT_NEAR (BiquadFilter::tick (params, state, x), x, 1.0e-5);
    }
}

TEST (BiquadFilter, ProcessInPlaceMatchesTickAndStateReset)
{
    const auto params = makeSpec (0, 3000.0f, 0.7071f);
    std::vector<float> data (100), expected (100);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::sin (0.3f * (float) i);

    BiquadFilter::State a, b;
    for (std::size_t i = 0; i < data.size(); ++i)
        expected[i] = BiquadFilter::tick (params, a, data[i]);
    // Input and output are the same buffer. The comparison is exact, so process must compute each
    // sample exactly as tick does.
    BiquadFilter::process (params, b, data.data(), data.data(), data.size());
    EXPECT_EQ (data, expected);

    BiquadFilter::resetState (params, b);
    EXPECT_EQ (b.x1, 0.0f);
    EXPECT_EQ (b.x2, 0.0f);
    EXPECT_EQ (b.y1, 0.0f);
    EXPECT_EQ (b.y2, 0.0f);
}

TEST (BiquadFilter, DegenerateParametersGiveAStableFiniteFilter)
{
    struct Case
    {
        int type;
        float frequency, q;
    };

    // Q (or shelf slope) 0 or below where the formula divides by it, a centre frequency of 0
    // where the bandwidth term divides by sin w0, a type outside the table and a sample rate of 0.
    const Case identityCases[] = {
        { 0, 1000.0f, 0.0f },
        { 1, 1000.0f, 0.0f },
        { 4, 1000.0f, 0.0f },
        { 6, 1000.0f, 0.0f },
        { 7, 1000.0f, 0.0f },
        { 0, 1000.0f, -1.0f },
        { 2, 0.0f, 1.0f },
        { 3, 0.0f, 1.0f },
        { 5, 0.0f, 1.0f },
        { -1, 1000.0f, 0.7071f },
        { 8, 1000.0f, 0.7071f },
        { 99, 0.0f, 0.0f },
    };

    for (const auto& c : identityCases)
    {
        BiquadFilter::Spec params {};
        params.type = c.type;
        params.sampleRate = 44100.0f;
        params.frequency = c.frequency;
        params.q = c.q;
        params.a1 = 123.0f; // stale coefficients must not survive
        BiquadFilter::updateSpec (params);

        SCOPED_TRACE (testing::Message() << "type " << c.type << " f " << c.frequency << " q " << c.q);
        // Every case must give the identity filter, b0 = a0 = 1 with all else 0, so output equals
        // input.
        EXPECT_EQ (params.a0, 1.0f);
        EXPECT_EQ (params.b0, 1.0f);
        EXPECT_EQ (params.b1, 0.0f);
        EXPECT_EQ (params.b2, 0.0f);
        EXPECT_EQ (params.a1, 0.0f);
        EXPECT_EQ (params.a2, 0.0f);
    }

    // Band-pass, notch and peaking with a bandwidth of 0 are finite without special handling.
    for (const int type : { 2, 3, 5 })
        EXPECT_TRUE (allFinite (makeSpec (type, 1000.0f, 0.0f, 3.0f)));

    // The fifth argument sets a sample rate of 0, which must still design finite coefficients.
    EXPECT_TRUE (allFinite (makeSpec (0, 1000.0f, 0.7071f, 0.0f, 0.0f)));
    // With A = 10^(24/40) ≈ 3.98, the slope term (A + 1/A)(1/4 − 1) + 2 ≈ −1.17 is negative. The
    // shelf formula's square root then has no real value, yet the spec must still come out finite.
    EXPECT_TRUE (allFinite (makeSpec (6, 1000.0f, 4.0f, 24.0f)));
}
