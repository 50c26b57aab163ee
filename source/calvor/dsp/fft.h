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

} // namespace calvor::dsp
