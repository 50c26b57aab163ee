/*
 * Checks the library's complex and real FFTs against a direct DFT computed in double precision.
 * Complex data is interleaved, with the real part at 2k and the imaginary part at 2k+1. The
 * complex path calls bitReverse before DanielsonLanczos::apply. The real path takes samples placed
 * at RealFFT::timeIndex positions and returns bins in its own packed layout. Each power-of-two
 * size is its own template instance, produced through an index sequence.
 */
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

// Direct O(n²) transform of n interleaved samples. The tables hold one period of the twiddle, so
// (k·j) mod n picks the right entry: for n = 8 and k = j = 3, 9 mod 8 = 1 reuses entry 1.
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

// Draws 2n floats, which is n complex values, from a fixed seed, so each size sees the same input
// on every run.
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
    // apply works in place on bit-reversed input, so the copy is reordered before the transform.
    bitReverse (work.data(), N);
    DanielsonLanczos<N, float>::apply (work.data());
    EXPECT_LT (relativeError (work.data(), expected), 2.0e-6);

    // Real input padded with zeros: the real-padded entry point gives the same spectrum.
    AlignedBuffer padded (2 * N);
    // Only these real parts are written. The reference reads this same buffer, so it sees exactly
    // the input the padded entry point sees.
    for (std::size_t i = 0; i < N / 2; ++i)
        padded[2 * i] = x[2 * i];
    const auto paddedExpected = dft (padded.data(), N);
    GFFT<N, float>::fft_real_padded (padded.data());
    EXPECT_LT (relativeError (padded.data(), paddedExpected), 2.0e-6);

    // Conjugate, reorder, transform again and scale: the conjugate of the input.
    for (std::size_t i = 0; i < N; ++i)
        work[2 * i + 1] = -work[2 * i + 1];
    // Transforming the conjugated spectrum gives N times the conjugate of the input. The check
    // therefore divides by N and flips the sign of the imaginary parts.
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
    // bitReverse is skipped because the only sample set here is at index 0, which bit reversal
    // leaves in place.
    DanielsonLanczos<N, float>::apply (impulse.data());
    for (std::size_t k = 0; k < N; ++k)
    {
        ASSERT_NEAR (impulse[2 * k], 1.0f, 1.0e-6f);
        ASSERT_NEAR (impulse[2 * k + 1], 0.0f, 1.0e-6f);
    }
}

// For the twelve exponents used below, 4 << e runs from 4 up to 4 << 11 = 8192.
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

namespace
{

using calvor::dsp::RealFFT;

// Bin k of a spectrum in RealFFT's layout.
template <std::size_t N>
std::complex<double> bin (const float* spectrum, std::size_t k)
{
    // A real signal has real bins 0 and N/2, so each takes one float, at 0 and at m. Any other bin
    // k keeps its real part at binPosition(k) and its imaginary part m places later.
    constexpr std::size_t m = N / 2;
    if (k == 0)
        return spectrum[0];
    if (k == m)
        return spectrum[m];
    const std::size_t p = RealFFT<N>::binPosition (k);
    return { spectrum[p], spectrum[m + p] };
}

template <std::size_t N>
void checkRealSize()
{
    SCOPED_TRACE (N);
    constexpr std::size_t m = N / 2;

    // Forward against the DFT of the same real signal, bins 0 to N/2.
    AlignedBuffer x (2 * N);
    std::mt19937 rng ((unsigned) N + 1);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (std::size_t i = 0; i < N; ++i)
        x[2 * i] = dist (rng);
    const auto expected = dft (x.data(), N);

    AlignedBuffer spectrum (N);
    // forward runs in place on N floats and takes its input already permuted: sample i goes to
    // timeIndex(i).
    for (std::size_t i = 0; i < N; ++i)
        spectrum[RealFFT<N>::timeIndex (i)] = x[2 * i];
    RealFFT<N>::forward (spectrum.data());

    double err = 0.0, peak = 0.0;
    for (std::size_t k = 0; k <= m; ++k)
    {
        err = std::max (err, std::abs (bin<N> (spectrum.data(), k) - expected[k]));
        peak = std::max (peak, std::abs (expected[k]));
    }
    EXPECT_LT (err / peak, 2.0e-6);

    // A circular convolution by spectrum product and inverse, against the direct sum.
    AlignedBuffer h (N), product (N);
    // h is filled in permuted order and copied to taps before forward overwrites it, so taps keeps
    // the time-domain kernel for the direct sum.
    for (std::size_t i = 0; i < N; ++i)
        h[RealFFT<N>::timeIndex (i)] = dist (rng);
    AlignedBuffer taps (N);
    std::copy (h.data(), h.data() + N, taps.data());
    RealFFT<N>::forward (h.data());
    calvor::dsp::multiplySpectra (product.data(), spectrum.data(), h.data(), N);
    calvor::dsp::multiplyAddSpectra (product.data(), spectrum.data(), h.data(), N);
    RealFFT<N>::inverse (product.data());

    err = 0.0;
    // The direct sum is checked only every N/64 + 1 outputs. For N = 8192 the step is 129, giving
    // 64 outputs.
    for (std::size_t i = 0; i < N; i += (N / 64) + 1)
    {
        double direct = 0.0, magnitude = 0.0;
        for (std::size_t j = 0; j < N; ++j)
        {
            // Adding N before the modulo keeps the unsigned index from wrapping when j > i.
            const double term = (double) x[2 * j] * taps[RealFFT<N>::timeIndex ((i + N - j) % N)];
            direct += term;
            magnitude += std::abs (term);
        }
        // The divisor 2N counts the product once from each of the two spectrum calls and a factor
        // N left by the inverse. Scaling by the summed |term| keeps cancellation from inflating
        // the error.
        const double actual = product[RealFFT<N>::timeIndex (i)] / (2.0 * (double) N);
        err = std::max (err, std::abs (actual - direct) / magnitude);
    }
    EXPECT_LT (err, 2.0e-6);
}

template <std::size_t... Exponents>
void checkRealSizes (std::index_sequence<Exponents...>)
{
    (checkRealSize<(std::size_t (64) << Exponents)>(), ...);
}

} // namespace

TEST (FFT, RealTransformsMatchDftAndDirectConvolutionAtEverySize)
{
    checkRealSizes (std::make_index_sequence<8>()); // 64 to 8192
}
