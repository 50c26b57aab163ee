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

namespace calvor::vec
{

/**
    One float as the vector type of the portable code written over a vector type (the lanes of
    simd_lanes.h, the FFT's single pairs, `dsp::BiquadFilter::tick`): the part of the interface
    of Sse2 (simd_sse.h) that such code uses, lane by lane. Every operation is one rounded step,
    so nothing here can be fused. Used only from files compiled with the baseline flags, so that
    no copy of it is built for an instruction set that a processor may lack. Pure functions:
    any thread.
*/
struct Scalar
{
    using Reg = float;
    static constexpr std::size_t width = 1;

    static Reg load (const float* p) noexcept { return *p; }
    static void store (float* p, Reg v) noexcept { *p = v; }
    static Reg broadcast (float k) noexcept { return k; }
    static Reg zero() noexcept { return 0.0f; }

    static Reg add (Reg a, Reg b) noexcept { return a + b; }
    static Reg sub (Reg a, Reg b) noexcept { return a - b; }
    static Reg mul (Reg a, Reg b) noexcept { return a * b; }

    static Reg reverse (Reg v) noexcept { return v; }
};

} // namespace calvor::vec
