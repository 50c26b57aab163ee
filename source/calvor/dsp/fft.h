#pragma once

#include "calvor/simd.h"

#include <cstddef>

namespace calvor::dsp
{

/** Complex twiddle factors of an N-point transform: N/2 values exp (-2 pi i k / N), interleaved,
    made by a single-precision trigonometric recurrence once, during static initialisation. */
template <std::size_t N>
struct Twiddles
{
    Twiddles() noexcept;

    alignas (32) float values[N];
};

template <std::size_t N, typename T>
struct DanielsonLanczos;

/**
    In-place radix-2 decimation-in-time transform of N complex values (2N interleaved floats):
    X[k] = sum over n of x[n] exp (-2 pi i k n / N), unscaled. The input is in bit-reversed order,
    the output in natural order. N from 4 to 8192. Any thread, no allocation.
*/
template <std::size_t N>
struct DanielsonLanczos<N, float>
{
    static_assert (N >= 8 && (N & (N - 1)) == 0, "power-of-two sizes from 4 on");

    static const Twiddles<N> w;

    static void apply (float* data) noexcept
    {
        DanielsonLanczos<N / 2, float>::apply (data);
        DanielsonLanczos<N / 2, float>::apply (data + N);
        simd::fft_step (data, w.values, N);
    }
};

template <>
struct DanielsonLanczos<4, float>
{
    static void apply (float* d) noexcept
    {
        const float ar = d[0] + d[2], ai = d[1] + d[3];
        const float br = d[0] - d[2], bi = d[1] - d[3];
        const float cr = d[4] + d[6], ci = d[5] + d[7];
        const float er = d[5] - d[7], ei = d[6] - d[4]; // -i (x2 - x3)

        d[0] = ar + cr;
        d[1] = ai + ci;
        d[2] = br + er;
        d[3] = bi + ei;
        d[4] = ar - cr;
        d[5] = ai - ci;
        d[6] = br - er;
        d[7] = bi - ei;
    }
};

/** Exchanges complex value j with value rev (j) for every j, where rev reverses the lowest
    log2 (n) bits; n is a power of two from 1 to 8192. Any thread. */
void bitReverse (float* data, std::size_t n) noexcept;

/** Exchanges the real parts of values j and rev (j) for j below n / 2: the reordering of n
    complex values whose imaginary parts and upper half are all zero; n is a power of two from
    2 to 8192. Any thread. */
void bitReverseRealPadded (float* data, std::size_t n) noexcept;

template <std::size_t N, typename T>
struct GFFT;

template <std::size_t N>
struct GFFT<N, float>
{
    /** Forward transform of N complex values whose imaginary parts are 0 and whose upper half is
        0, given in natural order. Any thread. */
    static void fft_real_padded (float* data) noexcept
    {
        bitReverseRealPadded (data, N);
        DanielsonLanczos<N, float>::apply (data);
    }
};


/** The transforms of RealFFT<n>, for a size known only at run time. */
void realForward (float* data, std::size_t n) noexcept;
void realInverse (float* data, std::size_t n) noexcept;

/**
    Transforms of N real values (N a power of two from 64 to 8192) through one N/2-point complex
    transform, for convolution: the spectrum is kept in the transform's own order, which every
    spectrum product and the inverse accept as it is, so no reordering pass is ever made.

    Layouts, both N floats (M = N/2):
    - time: the even samples, then the odd ones: sample n at timeIndex (n);
    - spectrum: M real parts, then M imaginary parts. Position 0 holds bin 0 (real part) and bin
      M (as the imaginary part), both real; bin k from 1 to M - 1 is at binPosition (k), which
      reverses the bits of k over log2 (M) bits.

    forward: X[k] = sum over n of x[n] exp (-2 pi i k n / N). inverse: the real signal whose
    spectrum is X, times N. In place; any thread; no allocation. The tables are made during
    static initialisation.
*/
template <std::size_t N>
struct RealFFT
{
    static_assert (N >= 64 && N <= 8192 && (N & (N - 1)) == 0, "power-of-two sizes from 64 to 8192");

    static constexpr std::size_t half = N / 2;

    static void forward (float* data) noexcept { realForward (data, N); }
    static void inverse (float* data) noexcept { realInverse (data, N); }

    static constexpr std::size_t timeIndex (std::size_t n) noexcept { return (n & 1) * half + (n >> 1); }

    static std::size_t binPosition (std::size_t k) noexcept
    {
        std::size_t r = 0;
        for (std::size_t bit = 1; bit < half; bit <<= 1)
            r = (r << 1) | ((k & bit) != 0 ? 1 : 0);
        return r;
    }
};

/** dst = a x b over two spectra of RealFFT<n> (n floats each); dst may be a or b. Any thread. */
void multiplySpectra (float* dst, const float* a, const float* b, std::size_t n) noexcept;

/** dst += a x b over two spectra of RealFFT<n>; dst is neither a nor b. Any thread. */
void multiplyAddSpectra (float* dst, const float* a, const float* b, std::size_t n) noexcept;

} // namespace calvor::dsp
