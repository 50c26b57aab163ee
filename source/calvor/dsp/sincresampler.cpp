#include "calvor/dsp/sincresampler.h"

#include "calvor/simd.h"

#include <cmath>

namespace calvor::dsp
{

namespace
{
// The modified Bessel function of the first kind, order 0, by its power series.
double besselI0 (double x)
{
    const double q = 0.25 * x * x;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 200 && term > 1.0e-17 * sum; ++k)
    {
        term *= q / ((double) k * (double) k);
        sum += term;
    }
    return sum;
}
} // namespace

SincResampler::SincResampler (double source, double target)
    : sourceRate (source),
      targetRate (target),
      scale (std::min (1.0, target / source)),
      reach ((double) halfTaps / scale),
      table ((size_t) (halfTaps * tableResolution + 2), 0.0f)
{
    constexpr double pi = 3.14159265358979323846;
    const double norm = 1.0 / besselI0 (beta);

    for (int i = 0; i <= halfTaps * tableResolution; ++i)
    {
        const double v = (double) i / tableResolution;
        const double x = 2.0 * cutoff * v;
        const double sinc = i == 0 ? 1.0 : std::sin (pi * x) / (pi * x);
        const double r = v / halfTaps;
        const double window = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) * norm;
        table[(size_t) i] = (float) (2.0 * cutoff * sinc * window);
    }
    // The entry past the end lets the last interval interpolate towards zero.
}

int SincResampler::getOutputLength (int sourceLength) const noexcept
{
    if (sourceLength <= 0)
        return 0;
    return (int) std::ceil ((double) sourceLength * targetRate / sourceRate - 1.0e-9);
}

juce::AudioBuffer<float> SincResampler::process (const juce::AudioBuffer<float>& source, float gain) const
{
    const int channels = source.getNumChannels();
    const int n = source.getNumSamples();
    const int outLength = getOutputLength (n);

    juce::AudioBuffer<float> result (channels, outLength);
    result.clear();
    if (channels == 0 || outLength == 0)
        return result;

    const double step = sourceRate / targetRate;
    const double tableStep = scale * tableResolution;
    const auto weightGain = (float) (scale * gain);
    std::vector<float> weights ((size_t) (2.0 * reach) + 3);

    for (int m = 0; m < outLength; ++m)
    {
        const double t = (double) m * step;
        const int first = std::max (0, (int) std::ceil (t - reach));
        const int last = std::min (n - 1, (int) std::floor (t + reach));
        if (last < first)
            continue;

        const int taps = last - first + 1;
        for (int j = 0; j < taps; ++j)
        {
            const double position = std::abs (t - (double) (first + j)) * tableStep;
            const auto i = std::min ((size_t) position, table.size() - 2);
            const auto fraction = (float) (position - (double) i);
            weights[(size_t) j] = weightGain * (table[i] + fraction * (table[i + 1] - table[i]));
        }

        for (int c = 0; c < channels; ++c)
        {
            const float* x = source.getReadPointer (c, first);
            result.setSample (c, m, simd::mul_reduce_unaligned (weights.data(), x, (size_t) taps));
        }
    }

    return result;
}

} // namespace calvor::dsp
