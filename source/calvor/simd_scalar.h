#pragma once

#include <cmath>
#include <cstddef>

// Scalar pieces shared by every kernel family: the vector kernels finish the floats that do
// not fill a whole vector with these, so every level gives the same bits as the portable one.
// They are kept out of line: inlined into a function built for fused multiply-add, the
// compiler may fuse their products despite -ffp-contract=off.
namespace calvor::scalar
{

/** dst = a * b (conjugated when Conj) for the complex values at floats [from, to). */
template <bool Conj>
__attribute__ ((noinline)) void complexMul (float* dst, const float* a, const float* b, std::size_t from, std::size_t to) noexcept
{
    for (std::size_t i = from; i + 2 <= to; i += 2)
    {
        const float ar = a[i], ai = a[i + 1], br = b[i], bi = b[i + 1];
        const float re = ar * br - ai * bi;
        const float im = ar * bi + ai * br;
        dst[i] = re;
        dst[i + 1] = Conj ? -im : im;
    }
}

/** Butterflies for the complex values at floats [from, to) of the halves d1 and d2. */
__attribute__ ((noinline)) inline void butterflies (float* d1, float* d2, const float* w, std::size_t from, std::size_t to) noexcept
{
    for (std::size_t i = from; i + 2 <= to; i += 2)
    {
        const float xr = d2[i], xi = d2[i + 1], wr = w[i], wi = w[i + 1];
        const float tr = xr * wr - xi * wi;
        const float ti = xr * wi + xi * wr;
        d2[i] = d1[i] - tr;
        d2[i + 1] = d1[i + 1] - ti;
        d1[i] = d1[i] + tr;
        d1[i + 1] = d1[i + 1] + ti;
    }
}

/** sum plus the products a[i] * b[i] for i in [from, to), one by one, each rounded. */
__attribute__ ((noinline)) inline float addProducts (float sum, const float* a, const float* b, std::size_t from, std::size_t to) noexcept
{
    for (std::size_t i = from; i < to; ++i)
        sum += a[i] * b[i];

    return sum;
}

} // namespace calvor::scalar
