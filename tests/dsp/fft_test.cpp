#include "calvor/dsp/alignedbuffer.h"
#include "calvor/dsp/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <utility>
#include <vector>

using calvor::dsp::AlignedBuffer;
using calvor::dsp::bitReverse;
using calvor::dsp::DanielsonLanczos;
using calvor::dsp::GFFT;

namespace
{

std::vector<std::complex<double>> dft (const float* x, std::size_t n)
{
    std::vector<double> c (n), s (n);
    for (std::size_t k = 0; k < n; ++k)
    {
        c[k] = std::cos (2.0 * M_PI * (double) k / (double) n);
        s[k] = -std::sin (2.0 * M_PI * (double) k / (double) n);
    }

    std::vector<std::complex<double>> out (n);
    for (std::size_t k = 0; k < n; ++k)
    {
        std::complex<double> sum = 0.0;
        for (std::size_t j = 0; j < n; ++j)
        {
            const std::size_t m = (k * j) % n;
            sum += std::complex<double> (x[2 * j], x[2 * j + 1]) * std::complex<double> (c[m], s[m]);
        }
        out[k] = sum;
    }
    return out;
}

// Largest error relative to the largest value.
double relativeError (const float* actual, const std::vector<std::complex<double>>& expected)
{
    double err = 0.0, peak = 0.0;
    for (std::size_t k = 0; k < expected.size(); ++k)
    {
        err = std::max (err, std::abs (std::complex<double> (actual[2 * k], actual[2 * k + 1]) - expected[k]));
        peak = std::max (peak, std::abs (expected[k]));
    }
    return err / peak;
}

AlignedBuffer randomSignal (std::size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    AlignedBuffer b (2 * n);
    for (std::size_t i = 0; i < 2 * n; ++i)
        b[i] = dist (rng);
    return b;
}

template <std::size_t N>
void checkSize()
{
    SCOPED_TRACE (N);

    // Complex transform of any input.
    const auto x = randomSignal (N, (unsigned) N);
    const auto expected = dft (x.data(), N);
    AlignedBuffer work (2 * N);
    std::copy (x.data(), x.data() + 2 * N, work.data());
    bitReverse (work.data(), N);
    DanielsonLanczos<N, float>::apply (work.data());
    EXPECT_LT (relativeError (work.data(), expected), 2.0e-6);

    // Real input padded with zeros: the real-padded entry point gives the same spectrum.
    AlignedBuffer padded (2 * N);
    for (std::size_t i = 0; i < N / 2; ++i)
        padded[2 * i] = x[2 * i];
    const auto paddedExpected = dft (padded.data(), N);
    GFFT<N, float>::fft_real_padded (padded.data());
    EXPECT_LT (relativeError (padded.data(), paddedExpected), 2.0e-6);

    // Conjugate, reorder, transform again and scale: the conjugate of the input.
    for (std::size_t i = 0; i < N; ++i)
        work[2 * i + 1] = -work[2 * i + 1];
    bitReverse (work.data(), N);
    DanielsonLanczos<N, float>::apply (work.data());
    double err = 0.0;
    for (std::size_t i = 0; i < N; ++i)
    {
        err = std::max (err, std::abs ((double) work[2 * i] / (double) N - (double) x[2 * i]));
        err = std::max (err, std::abs ((double) work[2 * i + 1] / (double) N + (double) x[2 * i + 1]));
    }
    EXPECT_LT (err, 4.0e-6); // two transforms

    // A unit impulse gives all ones.
    AlignedBuffer impulse (2 * N);
    impulse[0] = 1.0f;
    DanielsonLanczos<N, float>::apply (impulse.data());
    for (std::size_t k = 0; k < N; ++k)
    {
        ASSERT_NEAR (impulse[2 * k], 1.0f, 1.0e-6f);
        ASSERT_NEAR (impulse[2 * k + 1], 0.0f, 1.0e-6f);
    }
}

template <std::size_t... Exponents>
void checkSizes (std::index_sequence<Exponents...>)
{
    (checkSize<(std::size_t (4) << Exponents)>(), ...);
}

} // namespace

TEST (FFT, MatchesDoublePrecisionDftAtEverySize)
{
    checkSizes (std::make_index_sequence<12>()); // 4 to 8192
}

TEST (FFT, TwiddleTablesStartAtOneAndFollowTheRecurrence)
{
    const float* w8 = DanielsonLanczos<8, float>::w.values;
    const float* w64 = DanielsonLanczos<64, float>::w.values;
    const float* w8192 = DanielsonLanczos<8192, float>::w.values;

    EXPECT_EQ (w8[0], 1.0f);
    EXPECT_EQ (w8[1], 0.0f);
    EXPECT_EQ (w8192[0], 1.0f);
    EXPECT_EQ (w8192[1], 0.0f);

    EXPECT_FLOAT_EQ (w64[2], 0.9951847f);
    EXPECT_FLOAT_EQ (w64[3], -0.09801714f);
}
