#include "calvor/dsp/sincresampler.h"

#include <gtest/gtest.h>

#include <cmath>

using calvor::dsp::SincResampler;

namespace
{

constexpr double pi = 3.14159265358979323846;

struct ToneCase
{
    double from, to, frequency;
    bool passes; // below the passband's edge: kept; above the output's Nyquist: removed
};

std::ostream& operator<< (std::ostream& os, const ToneCase& c)
{
    return os << c.from << " to " << c.to << " Hz, tone " << c.frequency << " Hz";
}

class SincResamplerTone : public ::testing::TestWithParam<ToneCase>
{
};

// A tone of two seconds in two channels (sine and cosine), compared after conversion with the
// same tone computed at the output rate, away from the ends where the input stops.
TEST_P (SincResamplerTone, KeepsThePassbandAndFoldsNothingBack)
{
    const auto c = GetParam();
    const int n = (int) (2.0 * c.from);
    juce::AudioBuffer<float> tone (2, n);
    for (int i = 0; i < n; ++i)
    {
        const double phase = 2.0 * pi * c.frequency * i / c.from;
        tone.setSample (0, i, (float) std::sin (phase));
        tone.setSample (1, i, (float) std::cos (phase));
    }

    const SincResampler resampler (c.from, c.to);
    const auto out = resampler.process (tone, 1.0f);
    ASSERT_EQ (out.getNumChannels(), 2);
    ASSERT_EQ (out.getNumSamples(), (int) std::ceil (n * c.to / c.from - 1.0e-9));

    const int margin = (int) (0.05 * c.to);
    double error = 0.0, energy = 0.0;
    for (int m = margin; m < out.getNumSamples() - margin; ++m)
    {
        const double phase = 2.0 * pi * c.frequency * m / c.to;
        const double expected[2] = { std::sin (phase), std::cos (phase) };
        for (int ch = 0; ch < 2; ++ch)
        {
            const double wanted = c.passes ? expected[ch] : 0.0;
            error += std::pow (out.getSample (ch, m) - wanted, 2.0);
            energy += expected[ch] * expected[ch];
        }
    }

    // Passband ripple, timing, images and aliases all show up in the difference.
    const double errorDb = 10.0 * std::log10 (error / energy + 1.0e-30);
    EXPECT_LT (errorDb, -85.0);
}

INSTANTIATE_TEST_SUITE_P (Rates, SincResamplerTone,
    ::testing::Values (
        ToneCase { 44100, 48000, 100, true },
        ToneCase { 44100, 48000, 1000, true },
        ToneCase { 44100, 48000, 10000, true },
        ToneCase { 44100, 48000, 18000, true },
        ToneCase { 44100, 88200, 18000, true },
        ToneCase { 44100, 96000, 997, true },
        ToneCase { 44100, 96000, 18000, true },
        ToneCase { 44100, 192000, 18000, true },
        // A rate that is not whole: every output computes its own weights.
        ToneCase { 44100, 47999.5, 18000, true },
        // Going down: what lies above the new Nyquist frequency is removed, not folded.
        ToneCase { 44100, 32000, 13000, true },
        ToneCase { 44100, 32000, 20000, false },
        ToneCase { 48000, 44100, 18000, true },
        ToneCase { 48000, 44100, 23500, false }));

TEST (SincResampler, LengthGainAndTiming)
{
    // 441 samples at 44100 Hz are exactly 960 at 96000 Hz; 1000 samples round up.
    const SincResampler up (44100.0, 96000.0);
    EXPECT_EQ (up.getOutputLength (441), 960);
    EXPECT_EQ (up.getOutputLength (1000), 2177);
    EXPECT_EQ (up.getOutputLength (0), 0);

    // A constant keeps its level times the gain inside; a single click lands at its instant.
    juce::AudioBuffer<float> input (1, 4410);
    input.clear();
    for (int i = 1000; i < 3000; ++i)
        input.setSample (0, i, 1.0f);
    input.setSample (0, 500, 1.0f);

    const float gain = 44100.0f / 96000.0f;
    const auto out = up.process (input, gain);
    ASSERT_EQ (out.getNumSamples(), 9600);
    for (int m = 2400; m < 6000; m += 97)
        EXPECT_NEAR (out.getSample (0, m), gain, 1.0e-4f);

    int peak = 0;
    for (int m = 0; m < 2000; ++m)
        if (out.getSample (0, m) > out.getSample (0, peak))
            peak = m;
    EXPECT_EQ (peak, (int) std::lround (500.0 * 96000.0 / 44100.0));
    // With the gain 44100 / 96000 the click's energy times the rate stays what it was (1 x 44100)
    // for the part of its flat spectrum the filter keeps: all below the passband's edge (0.4355
    // of the input rate on each side), none above the stopband's (0.5245).
    double energy = 0.0;
    for (int m = 0; m < 2000; ++m)
        energy += std::pow ((double) out.getSample (0, m), 2.0);
    EXPECT_GT (energy * 96000.0 / 44100.0, 2.0 * 0.4355);
    EXPECT_LT (energy * 96000.0 / 44100.0, 2.0 * 0.48);
}

} // namespace
