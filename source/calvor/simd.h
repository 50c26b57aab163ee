#pragma once

#include <cstddef>

namespace calvor
{

/**
    The processor's instruction-set features, as reported by its identification instruction
    (leaf 1, and leaf 7 with sub-leaf 0). Only sse, sse3, fma and avx steer the choice of
    vector kernels; the others are kept for completeness.
*/
struct CPUTraits
{
    bool sse3 = false;
    bool ssse3 = false;
    bool fma = false;
    bool sse41 = false;
    bool sse42 = false;
    bool sse = false;
    bool sse2 = false;
    bool avx = false;
    bool avx2 = false;
    bool avx512f = false;
    bool avx512pf = false;
    bool avx512er = false;
    bool avx512cd = false;

    /** Reads the features of the processor this runs on. Any thread. */
    static CPUTraits get() noexcept;

    /** True when the operating system saves the extended (SSE and AVX) register state, so
        that 256-bit and fused instructions may be used. Any thread. */
    static bool extendedStateEnabled() noexcept;
};

namespace dsp
{
template <int lanes>
struct BiquadLanes;
}

namespace simd
{
using BinaryOp = void (*) (float*, const float*, std::size_t) noexcept;
using BinaryConstOp = void (*) (float*, const float*, float, std::size_t) noexcept;
using ConstOp = void (*) (float*, float, std::size_t) noexcept;
using ReduceOp = float (*) (const float*, const float*, std::size_t) noexcept;
using ComplexOp = void (*) (float*, const float*, const float*, std::size_t) noexcept;
using StepOp = void (*) (float*, const float*, std::size_t) noexcept;

/**
    One family's nine kernels. All work on single-precision arrays; n counts floats, complex
    arrays are interleaved (real, imaginary). Every kernel accepts any length and any alignment:
    the vector families run whole vectors and finish the last few floats one by one. All are
    reentrant and may be called from any thread.

    add:                  dst[i] = src[i] + dst[i]
    mul_const_add:        dst[i] = k * src[i] + dst[i] (one rounding in the fused families)
    add_mul_const:        dst[i] = (dst[i] + src[i]) * k
    mul_const:            dst[i] = k * dst[i]
    mul_reduce:           returns the sum of a[i] * b[i]
    mul_reduce_unaligned: the same sum
    complex_mul:          dst = a * b per complex value
    complex_mul_conj:     dst = conj (a * b) per complex value; dst may be a
    fft_step:             n/2 radix-2 butterflies on the halves data[0, n) and data[n, 2n)
                          with the n/2 complex twiddles w
*/
struct Kernels
{
    BinaryOp add;
    BinaryConstOp mul_const_add;
    BinaryConstOp add_mul_const;
    ConstOp mul_const;
    ReduceOp mul_reduce;
    ReduceOp mul_reduce_unaligned;
    ComplexOp complex_mul;
    ComplexOp complex_mul_conj;
    StepOp fft_step;
};

/** The kernels for a processor with the given features, extendedState telling whether the
    operating system saves the AVX register state. A later level overrides an earlier one:
    portable, then SSE3 (fused where fma is usable), then AVX (likewise). Any thread. */
Kernels choose (const CPUTraits& traits, bool extendedState) noexcept;

/** Biquads that `filter_lanes` runs at once, a lane each. */
constexpr int filterLanes = 8;
using FilterLanes = dsp::BiquadLanes<filterLanes>;
/** Rows of one float per filter lane. */
using LaneRows = float (*)[filterLanes];

using CopyReversedOp = void (*) (float* dst, const float* src, int count, float gain) noexcept;
using StoreReversedOp = void (*) (float* dst, const float* src, int count) noexcept;
using CopyScaledOp = void (*) (float* dst, const float* src, int count, float gain) noexcept;
using FilterLanesOp = void (*) (FilterLanes& a, FilterLanes& b, LaneRows rowsA, LaneRows rowsB, int count) noexcept;

/**
    One family's routines for the lane code of the voices (delay lines and placement), with the
    products of the scalar code, so that every family gives the same bits. Each accepts any
    count and any alignment. All are reentrant and may be called from any thread.

    copy_reversed:   dst[t] = src[-t] * gain for t < count: a run of a backward-written line
                     read forward in time
    store_reversed:  dst[-t] = src[t] for t < count: a run written into a backward-written line
    copy_scaled:     dst[t] = src[t] * gain for t < count; dst may not overlap src
    filter_lanes:    `dsp::BiquadFilter::tick` of each lane of a and of b over count rows, in
                     place: rowsA[i][k] goes through a's filter k, rowsB[i][k] through b's;
                     the memories of a and b move on
*/
struct Lanes
{
    CopyReversedOp copy_reversed;
    StoreReversedOp store_reversed;
    CopyScaledOp copy_scaled;
    FilterLanesOp filter_lanes;
};

/** The lane routines for a processor with the given features, as `choose` picks the kernels
    but never fused (the lanes must round as the scalar code does): portable, then SSE3, then
    AVX. Any thread. */
Lanes chooseLanes (const CPUTraits& traits, bool extendedState) noexcept;

/**
    The kernels and lane routines chosen for this processor: the one place where the library
    picks an instruction set. They hold the portable families until the initialiser of
    simd_map, during static initialisation, writes the choice once; afterwards they are only
    read, from any thread, so no reader needs a lock or an atomic.
*/
class Table
{
public:
    static const Kernels& get() noexcept { return chosen; }
    /** The lane routines chosen for this processor, filled in the same pass. */
    static const Lanes& lanes() noexcept { return chosenLanes; }

private:
    static Kernels chosen;
    static Lanes chosenLanes;
    friend struct Selection;
};

// The entry points the system calls: one indirect call per array through the chosen table.
inline void add (float* dst, const float* src, std::size_t n) noexcept { Table::get().add (dst, src, n); }
inline void mul_const_add (float* dst, const float* src, float k, std::size_t n) noexcept { Table::get().mul_const_add (dst, src, k, n); }
inline void add_mul_const (float* dst, const float* src, float k, std::size_t n) noexcept { Table::get().add_mul_const (dst, src, k, n); }
inline void mul_const (float* dst, float k, std::size_t n) noexcept { Table::get().mul_const (dst, k, n); }
inline float mul_reduce (const float* a, const float* b, std::size_t n) noexcept { return Table::get().mul_reduce (a, b, n); }
inline float mul_reduce_unaligned (const float* a, const float* b, std::size_t n) noexcept { return Table::get().mul_reduce_unaligned (a, b, n); }
inline void complex_mul (float* dst, const float* a, const float* b, std::size_t n) noexcept { Table::get().complex_mul (dst, a, b, n); }
inline void complex_mul_conj (float* dst, const float* a, const float* b, std::size_t n) noexcept { Table::get().complex_mul_conj (dst, a, b, n); }
inline void fft_step (float* data, const float* w, std::size_t n) noexcept { Table::get().fft_step (data, w, n); }
} // namespace simd

// The families, one per instruction level. The portable family has no dot product of its own
// for mul_reduce_unaligned: its mul_reduce has no alignment or length requirement and serves.
// The fused families differ from the plain ones in mul_const_add, mul_reduce,
// mul_reduce_unaligned, complex_mul, complex_mul_conj and fft_step; they share the other three.
// The lane routines come in the plain families only.
namespace no_simd
{
simd::Kernels kernels() noexcept;
simd::Lanes lanes() noexcept;
} // namespace no_simd
namespace sse
{
simd::Kernels kernels() noexcept;
simd::Lanes lanes() noexcept;
} // namespace sse
namespace sse::fma
{
simd::Kernels kernels() noexcept;
}
namespace avx
{
simd::Kernels kernels() noexcept;
simd::Lanes lanes() noexcept;
} // namespace avx
namespace avx::fma
{
simd::Kernels kernels() noexcept;
}

/** Set once the table above has been filled, during static initialisation. */
extern bool simd_map;

} // namespace calvor
