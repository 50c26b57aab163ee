#include "calvor/dsp/sincresampler.h"

#include "calvor/math.h"
#include "calvor/simd.h"

#include <cmath>
#include <cstdint>
#include <numeric>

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

/** up / down = target / source in lowest terms, for whole rates; both 0 otherwise. */
void reducedRatio (double sourceRate, double targetRate, std::int64_t& up, std::int64_t& down)
{
    const auto whole = [] (double x) { return x == std::floor (x) && x > 0.0 && x < 1.0e9; };
    if (! (whole (sourceRate) && whole (targetRate)))
        return;
    const auto g = std::gcd ((std::int64_t) sourceRate, (std::int64_t) targetRate);
    up = (std::int64_t) targetRate / g;
    down = (std::int64_t) sourceRate / g;
}
} // namespace

SincResampler::SincResampler (double source, double target)
    : sourceRate (source),
      targetRate (target),
      scale (std::min (1.0, target / source)),
      reach ((double) halfTaps / scale),
      table ((size_t) (halfTaps * tableResolution + 2), 0.0f)
{
    const double norm = 1.0 / besselI0 (beta);

    for (int i = 0; i <= halfTaps * tableResolution; ++i)
    {
        const double v = (double) i / tableResolution;
        const double x = 2.0 * cutoff * v;
        const double sinc = i == 0 ? 1.0 : std::sin (math::pi<double> * x) / (math::pi<double> * x);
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

float SincResampler::weight (double distance) const noexcept
{
    const double position = std::abs (distance) * scale * tableResolution;
    if (position >= (double) (table.size() - 1))
        return 0.0f;
    const auto i = (size_t) position;
    const auto fraction = (float) (position - (double) i);
    return table[i] + fraction * (table[i + 1] - table[i]);
}

std::vector<float> SincResampler::phaseRows (std::int64_t up, int before, int rowLength, float weightGain) const
{
    std::vector<float> rows ((size_t) (up * rowLength));
    for (std::int64_t r = 0; r < up; ++r)
        for (int j = 0; j < rowLength; ++j)
            rows[(size_t) (r * rowLength + j)] = weightGain * weight ((double) r / (double) up - (double) (j - before));
    return rows;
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

    const auto weightGain = (float) (scale * gain);

    // Output m lies at input instant t = m * down / up = q + r / up. With whole rates whose
    // ratio reduces to a modest `up`, the weights repeat with r: one row per r, computed once.
    // Otherwise every output computes its own.
    std::int64_t up = 0, down = 0;
    reducedRatio (sourceRate, targetRate, up, down);

    const int before = (int) std::floor (reach); // taps j = -before .. rowLength - before - 1 around q
    const int rowLength = 2 * before + 2;
    std::vector<float> weights ((size_t) rowLength);
    const bool polyphase = up > 0 && up <= maxPhases;
    const auto rows = polyphase ? phaseRows (up, before, rowLength, weightGain) : std::vector<float>();

    const double step = sourceRate / targetRate;
    for (int m = 0; m < outLength; ++m)
    {
        std::int64_t q;
        const float* row;
        if (polyphase)
        {
            const std::int64_t position = (std::int64_t) m * down;
            q = position / up;
            row = rows.data() + (position % up) * rowLength;
        }
        else
        {
            const double t = (double) m * step;
            q = (std::int64_t) std::floor (t);
            for (int j = 0; j < rowLength; ++j)
                weights[(size_t) j] = weightGain * weight (t - (double) (q + j - before));
            row = weights.data();
        }

        // Taps outside the input are silence.
        const auto first = std::max<std::int64_t> (0, q - before);
        const auto last = std::min<std::int64_t> (n - 1, q - before + rowLength - 1);
        if (last < first)
            continue;

        const auto taps = (size_t) (last - first + 1);
        const float* w = row + (first - (q - before));
        for (int c = 0; c < channels; ++c)
            result.setSample (c, m, simd::mul_reduce_unaligned (w, source.getReadPointer (c, (int) first), taps));
    }

    return result;
}

} // namespace calvor::dsp
