#pragma once

#include <cstddef>

// Scalar pieces shared by every kernel family: the vector kernels finish the floats that do
// not fill a whole vector with these, so every level gives the same bits as the portable one.
// They are compiled once, in simd.cpp with the baseline flags, never in a file built for FMA:
// there GCC's vectoriser turns their products and sums into fused multiply-adds (vfmaddsub)
// despite -ffp-contract=off, and the last floats would round unlike the portable kernels'.
namespace calvor::scalar
{

/** dst = a * b (conjugated when Conj) for the complex values at floats [from, to). */
template <bool Conj>
void complexMul (float* dst, const float* a, const float* b, std::size_t from, std::size_t to) noexcept;

/** Butterflies for the complex values at floats [from, to) of the halves d1 and d2. */
void butterflies (float* d1, float* d2, const float* w, std::size_t from, std::size_t to) noexcept;

/** sum plus the products a[i] * b[i] for i in [from, to), one by one, each rounded. */
float addProducts (float sum, const float* a, const float* b, std::size_t from, std::size_t to) noexcept;

} // namespace calvor::scalar
