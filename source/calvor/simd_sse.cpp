// 128-bit kernels. Each function carries its own instruction-set target, so this file builds
// with the project's baseline flags and the table picks these only on processors that have them.

#include "calvor/simd.h"
#include "calvor/simd_scalar.h"

#include <immintrin.h>

#include <cmath>

#define CALVOR_SSE __attribute__ ((target ("sse3")))
#define CALVOR_SSE_FMA __attribute__ ((target ("sse3,fma")))

namespace calvor::sse
{

namespace
{
//==============================================================================
// Complex product of two pairs: t1 = a * (b.re, b.re), t2 = swap (a) * (b.im, b.im); the
// result is (t1 - t2, t1 + t2) lane by lane, every product rounded before the sum.
CALVOR_SSE inline void partials (__m128 a, __m128 b, __m128& t1, __m128& t2) noexcept
{
    t1 = _mm_mul_ps (a, _mm_moveldup_ps (b));
    t2 = _mm_mul_ps (_mm_shuffle_ps (a, a, _MM_SHUFFLE (2, 3, 0, 1)), _mm_movehdup_ps (b));
}

CALVOR_SSE inline __m128 cmul (__m128 a, __m128 b) noexcept
{
    __m128 t1, t2;
    partials (a, b, t1, t2);
    return _mm_addsub_ps (t1, t2);
}

CALVOR_SSE inline __m128 imaginarySigns() noexcept
{
    return _mm_set_ps (-0.0f, 0.0f, -0.0f, 0.0f);
}

CALVOR_SSE inline float sumLanes (__m128 v) noexcept
{
    // (s0 + s1) + (s2 + s3)
    const __m128 h = _mm_hadd_ps (v, v);
    return _mm_cvtss_f32 (_mm_hadd_ps (h, h));
}

//==============================================================================
CALVOR_SSE inline void addAt (float* dst, const float* src, std::size_t i) noexcept
{
    _mm_storeu_ps (dst + i, _mm_add_ps (_mm_loadu_ps (src + i), _mm_loadu_ps (dst + i)));
}

CALVOR_SSE inline void mulConstAddAt (float* dst, const float* src, __m128 k, std::size_t i) noexcept
{
    _mm_storeu_ps (dst + i, _mm_add_ps (_mm_mul_ps (k, _mm_loadu_ps (src + i)), _mm_loadu_ps (dst + i)));
}

CALVOR_SSE_FMA inline void mulConstAddFusedAt (float* dst, const float* src, __m128 k, std::size_t i) noexcept
{
    _mm_storeu_ps (dst + i, _mm_fmadd_ps (k, _mm_loadu_ps (src + i), _mm_loadu_ps (dst + i)));
}

CALVOR_SSE inline void addMulConstAt (float* dst, const float* src, __m128 k, std::size_t i) noexcept
{
    _mm_storeu_ps (dst + i, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (dst + i), _mm_loadu_ps (src + i)), k));
}

CALVOR_SSE inline void mulConstAt (float* dst, __m128 k, std::size_t i) noexcept
{
    _mm_storeu_ps (dst + i, _mm_mul_ps (k, _mm_loadu_ps (dst + i)));
}

template <bool Conj>
CALVOR_SSE inline void complexMulAt (float* dst, const float* a, const float* b, std::size_t i) noexcept
{
    __m128 r = cmul (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i));
    if (Conj)
        r = _mm_xor_ps (r, imaginarySigns());
    _mm_storeu_ps (dst + i, r);
}

CALVOR_SSE inline void butterflyAt (float* d1, float* d2, const float* w, std::size_t i) noexcept
{
    const __m128 t = cmul (_mm_loadu_ps (d2 + i), _mm_loadu_ps (w + i));
    const __m128 x = _mm_loadu_ps (d1 + i);
    _mm_storeu_ps (d2 + i, _mm_sub_ps (x, t));
    _mm_storeu_ps (d1 + i, _mm_add_ps (x, t));
}

//==============================================================================
template <bool Conj>
CALVOR_SSE void complexMulAll (float* dst, const float* a, const float* b, std::size_t n) noexcept
{
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        complexMulAt<Conj> (dst, a, b, i);
        complexMulAt<Conj> (dst, a, b, i + 4);
        complexMulAt<Conj> (dst, a, b, i + 8);
        complexMulAt<Conj> (dst, a, b, i + 12);
    }
    for (; i + 4 <= n; i += 4)
        complexMulAt<Conj> (dst, a, b, i);

    if (i < n)
        scalar::complexMul<Conj> (dst, a, b, i, n);
}

CALVOR_SSE float reduce (const float* a, const float* b, std::size_t n) noexcept
{
    __m128 acc = _mm_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        acc = _mm_add_ps (acc, _mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
        acc = _mm_add_ps (acc, _mm_mul_ps (_mm_loadu_ps (a + i + 4), _mm_loadu_ps (b + i + 4)));
        acc = _mm_add_ps (acc, _mm_mul_ps (_mm_loadu_ps (a + i + 8), _mm_loadu_ps (b + i + 8)));
        acc = _mm_add_ps (acc, _mm_mul_ps (_mm_loadu_ps (a + i + 12), _mm_loadu_ps (b + i + 12)));
    }
    for (; i + 4 <= n; i += 4)
        acc = _mm_add_ps (acc, _mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));

    const float sum = sumLanes (acc);
    return i < n ? scalar::addProducts (sum, a, b, i, n) : sum;
}

CALVOR_SSE_FMA float reduceFused (const float* a, const float* b, std::size_t n) noexcept
{
    __m128 acc = _mm_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        acc = _mm_fmadd_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i), acc);
        acc = _mm_fmadd_ps (_mm_loadu_ps (a + i + 4), _mm_loadu_ps (b + i + 4), acc);
        acc = _mm_fmadd_ps (_mm_loadu_ps (a + i + 8), _mm_loadu_ps (b + i + 8), acc);
        acc = _mm_fmadd_ps (_mm_loadu_ps (a + i + 12), _mm_loadu_ps (b + i + 12), acc);
    }
    for (; i + 4 <= n; i += 4)
        acc = _mm_fmadd_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i), acc);

    const float sum = sumLanes (acc);
    return i < n ? scalar::addProducts (sum, a, b, i, n) : sum;
}
} // namespace

//==============================================================================
CALVOR_SSE void add (float* dst, const float* src, std::size_t n) noexcept
{
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        addAt (dst, src, i);
        addAt (dst, src, i + 4);
        addAt (dst, src, i + 8);
        addAt (dst, src, i + 12);
    }
    for (; i + 4 <= n; i += 4)
        addAt (dst, src, i);
    for (; i < n; ++i)
        dst[i] = src[i] + dst[i];
}

CALVOR_SSE void mul_const_add (float* dst, const float* src, float k, std::size_t n) noexcept
{
    const __m128 kv = _mm_set1_ps (k);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        mulConstAddAt (dst, src, kv, i);
        mulConstAddAt (dst, src, kv, i + 4);
        mulConstAddAt (dst, src, kv, i + 8);
        mulConstAddAt (dst, src, kv, i + 12);
    }
    for (; i + 4 <= n; i += 4)
        mulConstAddAt (dst, src, kv, i);
    for (; i < n; ++i)
        dst[i] = k * src[i] + dst[i];
}

CALVOR_SSE void add_mul_const (float* dst, const float* src, float k, std::size_t n) noexcept
{
    const __m128 kv = _mm_set1_ps (k);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        addMulConstAt (dst, src, kv, i);
        addMulConstAt (dst, src, kv, i + 4);
        addMulConstAt (dst, src, kv, i + 8);
        addMulConstAt (dst, src, kv, i + 12);
    }
    for (; i + 4 <= n; i += 4)
        addMulConstAt (dst, src, kv, i);
    for (; i < n; ++i)
        dst[i] = (dst[i] + src[i]) * k;
}

CALVOR_SSE void mul_const (float* dst, float k, std::size_t n) noexcept
{
    const __m128 kv = _mm_set1_ps (k);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        mulConstAt (dst, kv, i);
        mulConstAt (dst, kv, i + 4);
        mulConstAt (dst, kv, i + 8);
        mulConstAt (dst, kv, i + 12);
    }
    for (; i + 4 <= n; i += 4)
        mulConstAt (dst, kv, i);
    for (; i < n; ++i)
        dst[i] = k * dst[i];
}

float mul_reduce (const float* a, const float* b, std::size_t n) noexcept
{
    return reduce (a, b, n);
}

float mul_reduce_unaligned (const float* a, const float* b, std::size_t n) noexcept
{
    return reduce (a, b, n);
}

void complex_mul (float* dst, const float* a, const float* b, std::size_t n) noexcept
{
    complexMulAll<false> (dst, a, b, n);
}

void complex_mul_conj (float* dst, const float* a, const float* b, std::size_t n) noexcept
{
    complexMulAll<true> (dst, a, b, n);
}

CALVOR_SSE void fft_step (float* data, const float* w, std::size_t n) noexcept
{
    float* d1 = data;
    float* d2 = data + n;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        butterflyAt (d1, d2, w, i);
        butterflyAt (d1, d2, w, i + 4);
        butterflyAt (d1, d2, w, i + 8);
        butterflyAt (d1, d2, w, i + 12);
    }
    for (; i + 4 <= n; i += 4)
        butterflyAt (d1, d2, w, i);

    if (i < n)
        scalar::butterflies (d1, d2, w, i, n);
}

//==============================================================================
namespace fma
{
CALVOR_SSE_FMA void mul_const_add (float* dst, const float* src, float k, std::size_t n) noexcept
{
    const __m128 kv = _mm_set1_ps (k);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        mulConstAddFusedAt (dst, src, kv, i);
        mulConstAddFusedAt (dst, src, kv, i + 4);
        mulConstAddFusedAt (dst, src, kv, i + 8);
        mulConstAddFusedAt (dst, src, kv, i + 12);
    }
    for (; i + 4 <= n; i += 4)
        mulConstAddFusedAt (dst, src, kv, i);
    for (; i < n; ++i)
        dst[i] = std::fma (k, src[i], dst[i]);
}

float mul_reduce (const float* a, const float* b, std::size_t n) noexcept
{
    return reduceFused (a, b, n);
}

float mul_reduce_unaligned (const float* a, const float* b, std::size_t n) noexcept
{
    return reduceFused (a, b, n);
}

// The complex products round every product before the pairs are summed, so that all
// levels agree to the bit; there is nothing to fuse in them.
void complex_mul (float* dst, const float* a, const float* b, std::size_t n) noexcept
{
    complexMulAll<false> (dst, a, b, n);
}

void complex_mul_conj (float* dst, const float* a, const float* b, std::size_t n) noexcept
{
    complexMulAll<true> (dst, a, b, n);
}

void fft_step (float* data, const float* w, std::size_t n) noexcept
{
    sse::fft_step (data, w, n);
}
} // namespace fma

} // namespace calvor::sse
