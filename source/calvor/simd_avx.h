#pragma once

// The 256-bit vector types for the kernels of simd_kernels.h and the lanes of simd_lanes.h.
// Include only from files compiled for AVX (and FMA, for AvxFma): see cmake/simd.cmake.

#if ! defined(__AVX__)
#error "simd_avx.h is for files compiled with -mavx (cmake/simd.cmake)"
#endif

#include <immintrin.h>

#include <cstddef>

namespace calvor::vec
{
namespace
{
struct Avx
{
    using Reg = __m256;
    static constexpr std::size_t width = 8;

    static Reg load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    static void store (float* p, Reg v) noexcept { _mm256_storeu_ps (p, v); }
    static Reg broadcast (float k) noexcept { return _mm256_set1_ps (k); }
    static Reg zero() noexcept { return _mm256_setzero_ps(); }

    static Reg add (Reg a, Reg b) noexcept { return _mm256_add_ps (a, b); }
    static Reg sub (Reg a, Reg b) noexcept { return _mm256_sub_ps (a, b); }
    static Reg mul (Reg a, Reg b) noexcept { return _mm256_mul_ps (a, b); }
    static Reg madd (Reg a, Reg b, Reg c) noexcept { return _mm256_add_ps (_mm256_mul_ps (a, b), c); }
    static float madd (float a, float b, float c) noexcept { return a * b + c; }
    static Reg addsub (Reg a, Reg b) noexcept { return _mm256_addsub_ps (a, b); }

    static Reg reverse (Reg v) noexcept
    {
        // Each half reversed in place, then the halves swapped.
        const Reg halves = _mm256_permute_ps (v, _MM_SHUFFLE (0, 1, 2, 3));
        return _mm256_permute2f128_ps (halves, halves, 1);
    }

    static Reg negate (Reg v) noexcept { return _mm256_xor_ps (v, _mm256_set1_ps (-0.0f)); }

    static Reg dupEven (Reg v) noexcept { return _mm256_moveldup_ps (v); }
    static Reg dupOdd (Reg v) noexcept { return _mm256_movehdup_ps (v); }
    static Reg swapPairs (Reg v) noexcept { return _mm256_permute_ps (v, 0xB1); }
    static Reg negateOdd (Reg v) noexcept { return _mm256_xor_ps (v, _mm256_set_ps (-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f)); }

    static float sum (Reg v) noexcept
    {
        // Each 128-bit half sums its own four lanes, then the halves are added.
        __m256 h = _mm256_hadd_ps (v, v);
        h = _mm256_hadd_ps (h, h);
        return _mm_cvtss_f32 (_mm_add_ss (_mm256_castps256_ps128 (h), _mm256_extractf128_ps (h, 1)));
    }
};

#if defined(__FMA__)
struct AvxFma : Avx
{
    static Reg madd (Reg a, Reg b, Reg c) noexcept { return _mm256_fmadd_ps (a, b, c); }
    static float madd (float a, float b, float c) noexcept { return __builtin_fmaf (a, b, c); }
};
#endif
} // namespace
} // namespace calvor::vec
