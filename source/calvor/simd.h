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

/*  The kernels, one family per instruction level. All work on single-precision arrays; n counts
    floats, complex arrays are interleaved (real, imaginary). Every kernel accepts any length
    and any alignment: the vector families run whole vectors and finish the last few floats one
    by one. All kernels are reentrant and may be called from any thread. */

namespace no_simd
{
void add (float* dst, const float* src, std::size_t n) noexcept;
void mul_const_add (float* dst, const float* src, float k, std::size_t n) noexcept;
void add_mul_const (float* dst, const float* src, float k, std::size_t n) noexcept;
void mul_const (float* dst, float k, std::size_t n) noexcept;
float mul_reduce (const float* a, const float* b, std::size_t n) noexcept;
void complex_mul (float* dst, const float* a, const float* b, std::size_t n) noexcept;
void complex_mul_conj (float* dst, const float* a, const float* b, std::size_t n) noexcept;
void fft_step (float* data, const float* w, std::size_t n) noexcept;
} // namespace no_simd

namespace sse
{
void add (float* dst, const float* src, std::size_t n) noexcept;
void mul_const_add (float* dst, const float* src, float k, std::size_t n) noexcept;
void add_mul_const (float* dst, const float* src, float k, std::size_t n) noexcept;
void mul_const (float* dst, float k, std::size_t n) noexcept;
float mul_reduce (const float* a, const float* b, std::size_t n) noexcept;
float mul_reduce_unaligned (const float* a, const float* b, std::size_t n) noexcept;
void complex_mul (float* dst, const float* a, const float* b, std::size_t n) noexcept;
void complex_mul_conj (float* dst, const float* a, const float* b, std::size_t n) noexcept;
void fft_step (float* data, const float* w, std::size_t n) noexcept;

namespace fma
{
void mul_const_add (float* dst, const float* src, float k, std::size_t n) noexcept;
float mul_reduce (const float* a, const float* b, std::size_t n) noexcept;
float mul_reduce_unaligned (const float* a, const float* b, std::size_t n) noexcept;
void complex_mul (float* dst, const float* a, const float* b, std::size_t n) noexcept;
void complex_mul_conj (float* dst, const float* a, const float* b, std::size_t n) noexcept;
void fft_step (float* data, const float* w, std::size_t n) noexcept;
} // namespace fma
} // namespace sse

namespace avx
{
void add (float* dst, const float* src, std::size_t n) noexcept;
void mul_const_add (float* dst, const float* src, float k, std::size_t n) noexcept;
void add_mul_const (float* dst, const float* src, float k, std::size_t n) noexcept;
void mul_const (float* dst, float k, std::size_t n) noexcept;
float mul_reduce (const float* a, const float* b, std::size_t n) noexcept;
float mul_reduce_unaligned (const float* a, const float* b, std::size_t n) noexcept;
void complex_mul (float* dst, const float* a, const float* b, std::size_t n) noexcept;
void complex_mul_conj (float* dst, const float* a, const float* b, std::size_t n) noexcept;
void fft_step (float* data, const float* w, std::size_t n) noexcept;

namespace fma
{
void mul_const_add (float* dst, const float* src, float k, std::size_t n) noexcept;
float mul_reduce (const float* a, const float* b, std::size_t n) noexcept;
float mul_reduce_unaligned (const float* a, const float* b, std::size_t n) noexcept;
void complex_mul (float* dst, const float* a, const float* b, std::size_t n) noexcept;
void complex_mul_conj (float* dst, const float* a, const float* b, std::size_t n) noexcept;
void fft_step (float* data, const float* w, std::size_t n) noexcept;
} // namespace fma
} // namespace avx

/**
    The chosen kernel of each operation. The entries start as the portable kernels and are
    filled once during static initialisation from the processor's features; afterwards they
    are only read, from any thread.

    add:                  dst[i] = src[i] + dst[i]
    mul_const_add:        dst[i] = k * src[i] + dst[i] (one rounding in the fused kernels)
    add_mul_const:        dst[i] = (dst[i] + src[i]) * k
    mul_const:            dst[i] = k * dst[i]
    mul_reduce:           returns the sum of a[i] * b[i]
    mul_reduce_unaligned: the same sum
    complex_mul:          dst = a * b per complex value
    complex_mul_conj:     dst = conj (a * b) per complex value; dst may be a
    fft_step:             n/2 radix-2 butterflies on the halves data[0, n) and data[n, 2n)
                          with the n/2 complex twiddles w
*/
namespace simd
{
using BinaryOp = void (*) (float*, const float*, std::size_t) noexcept;
using BinaryConstOp = void (*) (float*, const float*, float, std::size_t) noexcept;
using ConstOp = void (*) (float*, float, std::size_t) noexcept;
using ReduceOp = float (*) (const float*, const float*, std::size_t) noexcept;
using ComplexOp = void (*) (float*, const float*, const float*, std::size_t) noexcept;
using StepOp = void (*) (float*, const float*, std::size_t) noexcept;

extern BinaryOp add;
extern BinaryConstOp mul_const_add;
extern BinaryConstOp add_mul_const;
extern ConstOp mul_const;
extern ReduceOp mul_reduce;
extern ReduceOp mul_reduce_unaligned;
extern ComplexOp complex_mul;
extern ComplexOp complex_mul_conj;
extern StepOp fft_step;

/** One choice of the nine kernels. */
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
    operating system saves the AVX register state. Any thread. */
Kernels choose (const CPUTraits& traits, bool extendedState) noexcept;
} // namespace simd

/** Set once the table above has been filled, during static initialisation. */
extern bool simd_map;

} // namespace calvor
