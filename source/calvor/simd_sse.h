#pragma once

// The 128-bit vector types, for code written once over a vector type (simd_kernels.h,
// simd_lanes.h, the FFT, the placement's transposes). Sse2 is the baseline every x86-64
// processor runs, and any file may use it; Sse and SseFma exist only in files compiled for SSE3
// (and FMA), so that a family compiled without its flags does not build: see cmake/simd.cmake.

#include <immintrin.h>

#include <cstddef>

namespace calvor::vec
{
namespace
{
struct Sse2
{
    using Reg = __m128;
    static constexpr std::size_t width = 4;

    static Reg load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void store (float* p, Reg v) noexcept { _mm_storeu_ps (p, v); }
    static Reg broadcast (float k) noexcept { return _mm_set1_ps (k); }
    static Reg zero() noexcept { return _mm_setzero_ps(); }

    static Reg add (Reg a, Reg b) noexcept { return _mm_add_ps (a, b); }
    static Reg sub (Reg a, Reg b) noexcept { return _mm_sub_ps (a, b); }
    static Reg mul (Reg a, Reg b) noexcept { return _mm_mul_ps (a, b); }
    static Reg madd (Reg a, Reg b, Reg c) noexcept { return _mm_add_ps (_mm_mul_ps (a, b), c); }
    static float madd (float a, float b, float c) noexcept { return a * b + c; }

    static Reg reverse (Reg v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3)); }
    static Reg swapPairs (Reg v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)); }
    static Reg negate (Reg v) noexcept { return _mm_xor_ps (v, _mm_set1_ps (-0.0f)); }
    static Reg negateOdd (Reg v) noexcept { return _mm_xor_ps (v, _mm_set_ps (-0.0f, 0.0f, -0.0f, 0.0f)); }

    /** Rows a to d of a 4 x 4 block become its columns. */
    static void transpose (Reg& a, Reg& b, Reg& c, Reg& d) noexcept { _MM_TRANSPOSE4_PS (a, b, c, d); }
};

#if defined(__SSE3__)
struct Sse : Sse2
{
    static Reg addsub (Reg a, Reg b) noexcept { return _mm_addsub_ps (a, b); }

    static Reg dupEven (Reg v) noexcept { return _mm_moveldup_ps (v); }
    static Reg dupOdd (Reg v) noexcept { return _mm_movehdup_ps (v); }

    static float sum (Reg v) noexcept
    {
        const Reg h = _mm_hadd_ps (v, v);
        return _mm_cvtss_f32 (_mm_hadd_ps (h, h));
    }
};
#endif

#if defined(__FMA__)
struct SseFma : Sse
{
    static Reg madd (Reg a, Reg b, Reg c) noexcept { return _mm_fmadd_ps (a, b, c); }
    static float madd (float a, float b, float c) noexcept { return __builtin_fmaf (a, b, c); }
};
#endif
} // namespace
} // namespace calvor::vec
