#pragma once

#include "calvor/dsp/filter.h"

#include <immintrin.h>

namespace calvor::dsp
{

/**
    Biquads in the lanes of vector registers: `BiquadFilter::tick` for four filters at once (SSE)
    or eight (AVX), the same products and sums in the same order, so that each lane's result
    equals the scalar one bit for bit (nothing is contracted into multiply-adds).

    `BiquadLanes` holds the coefficients and memories of up to `lanes` filters a lane each; the
    registers load them from it and store the memories back. Lanes set from no filter hold
    zeros, which keep them silent.

    Plain values: no allocation, used by the thread that owns them (the audio thread).
*/
struct FourBiquads
{
    __m128 b0, b1, b2, a1, a2;
    __m128 x1, x2, y1, y2;

    __m128 tick (__m128 x) noexcept
    {
        __m128 y = _mm_add_ps (_mm_mul_ps (x, b0), _mm_mul_ps (b1, x1));
        y = _mm_add_ps (y, _mm_mul_ps (b2, x2));
        y = _mm_sub_ps (y, _mm_mul_ps (a1, y1));
        y = _mm_sub_ps (y, _mm_mul_ps (a2, y2));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

/** Eight lanes in AVX registers; only for a processor that has AVX (the callers compile their
    use of it for AVX and choose it at run time). */
struct EightBiquads
{
    __m256 b0, b1, b2, a1, a2;
    __m256 x1, x2, y1, y2;

    __attribute__ ((target ("avx"))) __m256 tick (__m256 x) noexcept
    {
        __m256 y = _mm256_add_ps (_mm256_mul_ps (x, b0), _mm256_mul_ps (b1, x1));
        y = _mm256_add_ps (y, _mm256_mul_ps (b2, x2));
        y = _mm256_sub_ps (y, _mm256_mul_ps (a1, y1));
        y = _mm256_sub_ps (y, _mm256_mul_ps (a2, y2));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

template <int lanes>
struct BiquadLanes
{
    static_assert (lanes % 4 == 0, "whole SSE registers");

    alignas (32) float b0[lanes] {}, b1[lanes] {}, b2[lanes] {}, a1[lanes] {}, a2[lanes] {};
    alignas (32) float x1[lanes] {}, x2[lanes] {}, y1[lanes] {}, y2[lanes] {};

    void set (int lane, const BiquadFilter::Spec& f, const BiquadFilter::State& s) noexcept
    {
        b0[lane] = f.b0;
        b1[lane] = f.b1;
        b2[lane] = f.b2;
        a1[lane] = f.a1;
        a2[lane] = f.a2;
        x1[lane] = s.x1;
        x2[lane] = s.x2;
        y1[lane] = s.y1;
        y2[lane] = s.y2;
    }

    void get (int lane, BiquadFilter::State& s) const noexcept
    {
        s.x1 = x1[lane];
        s.x2 = x2[lane];
        s.y1 = y1[lane];
        s.y2 = y2[lane];
    }

    /** Lanes q to q + 3. */
    FourBiquads loadFour (int q) const noexcept
    {
        return { _mm_load_ps (b0 + q), _mm_load_ps (b1 + q), _mm_load_ps (b2 + q), _mm_load_ps (a1 + q),
            _mm_load_ps (a2 + q), _mm_load_ps (x1 + q), _mm_load_ps (x2 + q), _mm_load_ps (y1 + q),
            _mm_load_ps (y2 + q) };
    }

    void storeFour (int q, const FourBiquads& f) noexcept
    {
        _mm_store_ps (x1 + q, f.x1);
        _mm_store_ps (x2 + q, f.x2);
        _mm_store_ps (y1 + q, f.y1);
        _mm_store_ps (y2 + q, f.y2);
    }

    /** Lanes 0 to 7; AVX only. */
    __attribute__ ((target ("avx"))) EightBiquads loadEight() const noexcept
    {
        static_assert (lanes == 8, "one AVX register");
        return { _mm256_load_ps (b0), _mm256_load_ps (b1), _mm256_load_ps (b2), _mm256_load_ps (a1),
            _mm256_load_ps (a2), _mm256_load_ps (x1), _mm256_load_ps (x2), _mm256_load_ps (y1), _mm256_load_ps (y2) };
    }

    __attribute__ ((target ("avx"))) void storeEight (const EightBiquads& f) noexcept
    {
        _mm256_store_ps (x1, f.x1);
        _mm256_store_ps (x2, f.x2);
        _mm256_store_ps (y1, f.y1);
        _mm256_store_ps (y2, f.y2);
    }
};

} // namespace calvor::dsp
