// 256-bit kernels. Each function carries its own instruction-set target, so this file builds
// with the project's baseline flags and the table picks these only on processors that have them.

#include "calvor/simd.h"
#include "calvor/simd_scalar.h"

#include <immintrin.h>

#include <cmath>

#define CALVOR_AVX __attribute__ ((target ("avx")))
#define CALVOR_AVX_FMA __attribute__ ((target ("avx,fma")))

namespace calvor::avx
{

namespace
{
//==============================================================================
// Complex product of two pairs: t1 = a * (b.re, b.re), t2 = swap (a) * (b.im, b.im); the
// result is (t1 - t2, t1 + t2) lane by lane, every product rounded before the sum.
CALVOR_AVX inline void partials (__m256 a, __m256 b, __m256& t1, __m256& t2) noexcept
{
    t1 = _mm256_mul_ps (a, _mm256_moveldup_ps (b));
    t2 = _mm256_mul_ps (_mm256_permute_ps (a, 0xB1), _mm256_movehdup_ps (b));
}

CALVOR_AVX inline __m256 cmul (__m256 a, __m256 b) noexcept
{
    __m256 t1, t2;
    partials (a, b, t1, t2);
    return _mm256_addsub_ps (t1, t2);
}

CALVOR_AVX inline __m256 imaginarySigns() noexcept
{
    return _mm256_set_ps (-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f);
}

CALVOR_AVX inline float sumLanes (__m256 v) noexcept
{
    // ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7))
    __m256 h = _mm256_hadd_ps (v, v);
    h = _mm256_hadd_ps (h, h);
    return _mm_cvtss_f32 (_mm_add_ss (_mm256_castps256_ps128 (h), _mm256_extractf128_ps (h, 1)));
}

//==============================================================================
CALVOR_AVX inline void addAt (float* dst, const float* src, std::size_t i) noexcept
{
    _mm256_storeu_ps (dst + i, _mm256_add_ps (_mm256_loadu_ps (src + i), _mm256_loadu_ps (dst + i)));
}

CALVOR_AVX inline void mulConstAddAt (float* dst, const float* src, __m256 k, std::size_t i) noexcept
{
    _mm256_storeu_ps (dst + i, _mm256_add_ps (_mm256_mul_ps (k, _mm256_loadu_ps (src + i)), _mm256_loadu_ps (dst + i)));
}

CALVOR_AVX_FMA inline void mulConstAddFusedAt (float* dst, const float* src, __m256 k, std::size_t i) noexcept
{
    _mm256_storeu_ps (dst + i, _mm256_fmadd_ps (k, _mm256_loadu_ps (src + i), _mm256_loadu_ps (dst + i)));
}

CALVOR_AVX inline void addMulConstAt (float* dst, const float* src, __m256 k, std::size_t i) noexcept
{
    _mm256_storeu_ps (dst + i, _mm256_mul_ps (_mm256_add_ps (_mm256_loadu_ps (dst + i), _mm256_loadu_ps (src + i)), k));
}

CALVOR_AVX inline void mulConstAt (float* dst, __m256 k, std::size_t i) noexcept
{
    _mm256_storeu_ps (dst + i, _mm256_mul_ps (k, _mm256_loadu_ps (dst + i)));
}

template <bool Conj>
CALVOR_AVX inline void complexMulAt (float* dst, const float* a, const float* b, std::size_t i) noexcept
{
    __m256 r = cmul (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i));
    if (Conj)
        r = _mm256_xor_ps (r, imaginarySigns());
    _mm256_storeu_ps (dst + i, r);
}

CALVOR_AVX inline void butterflyAt (float* d1, float* d2, const float* w, std::size_t i) noexcept
{
    const __m256 t = cmul (_mm256_loadu_ps (d2 + i), _mm256_loadu_ps (w + i));
    const __m256 x = _mm256_loadu_ps (d1 + i);
    _mm256_storeu_ps (d2 + i, _mm256_sub_ps (x, t));
    _mm256_storeu_ps (d1 + i, _mm256_add_ps (x, t));
}

//==============================================================================
template <bool Conj>
CALVOR_AVX void complexMulAll (float* dst, const float* a, const float* b, std::size_t n) noexcept
{
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
    {
        complexMulAt<Conj> (dst, a, b, i);
        complexMulAt<Conj> (dst, a, b, i + 8);
        complexMulAt<Conj> (dst, a, b, i + 16);
        complexMulAt<Conj> (dst, a, b, i + 24);
    }
    for (; i + 8 <= n; i += 8)
        complexMulAt<Conj> (dst, a, b, i);

    if (i < n)
        scalar::complexMul<Conj> (dst, a, b, i, n);
}

CALVOR_AVX float reduce (const float* a, const float* b, std::size_t n) noexcept
{
    __m256 acc = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
    {
        acc = _mm256_add_ps (acc, _mm256_mul_ps (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i)));
        acc = _mm256_add_ps (acc, _mm256_mul_ps (_mm256_loadu_ps (a + i + 8), _mm256_loadu_ps (b + i + 8)));
        acc = _mm256_add_ps (acc, _mm256_mul_ps (_mm256_loadu_ps (a + i + 16), _mm256_loadu_ps (b + i + 16)));
        acc = _mm256_add_ps (acc, _mm256_mul_ps (_mm256_loadu_ps (a + i + 24), _mm256_loadu_ps (b + i + 24)));
    }
    for (; i + 8 <= n; i += 8)
        acc = _mm256_add_ps (acc, _mm256_mul_ps (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i)));

    const float sum = sumLanes (acc);
    return i < n ? scalar::addProducts (sum, a, b, i, n) : sum;
}

CALVOR_AVX_FMA float reduceFused (const float* a, const float* b, std::size_t n) noexcept
{
    __m256 acc = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
    {
        acc = _mm256_fmadd_ps (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i), acc);
        acc = _mm256_fmadd_ps (_mm256_loadu_ps (a + i + 8), _mm256_loadu_ps (b + i + 8), acc);
        acc = _mm256_fmadd_ps (_mm256_loadu_ps (a + i + 16), _mm256_loadu_ps (b + i + 16), acc);
        acc = _mm256_fmadd_ps (_mm256_loadu_ps (a + i + 24), _mm256_loadu_ps (b + i + 24), acc);
    }
    for (; i + 8 <= n; i += 8)
        acc = _mm256_fmadd_ps (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i), acc);

    const float sum = sumLanes (acc);
    return i < n ? scalar::addProducts (sum, a, b, i, n) : sum;
}
} // namespace

//==============================================================================
CALVOR_AVX void add (float* dst, const float* src, std::size_t n) noexcept
{
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
    {
        addAt (dst, src, i);
        addAt (dst, src, i + 8);
        addAt (dst, src, i + 16);
        addAt (dst, src, i + 24);
    }
    for (; i + 8 <= n; i += 8)
        addAt (dst, src, i);
    for (; i < n; ++i)
        dst[i] = src[i] + dst[i];
}

CALVOR_AVX void mul_const_add (float* dst, const float* src, float k, std::size_t n) noexcept
{
    const __m256 kv = _mm256_set1_ps (k);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
    {
        mulConstAddAt (dst, src, kv, i);
        mulConstAddAt (dst, src, kv, i + 8);
        mulConstAddAt (dst, src, kv, i + 16);
        mulConstAddAt (dst, src, kv, i + 24);
    }
    for (; i + 8 <= n; i += 8)
        mulConstAddAt (dst, src, kv, i);
    for (; i < n; ++i)
        dst[i] = k * src[i] + dst[i];
}

CALVOR_AVX void add_mul_const (float* dst, const float* src, float k, std::size_t n) noexcept
{
    const __m256 kv = _mm256_set1_ps (k);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
    {
        addMulConstAt (dst, src, kv, i);
        addMulConstAt (dst, src, kv, i + 8);
        addMulConstAt (dst, src, kv, i + 16);
        addMulConstAt (dst, src, kv, i + 24);
    }
    for (; i + 8 <= n; i += 8)
        addMulConstAt (dst, src, kv, i);
    for (; i < n; ++i)
        dst[i] = (dst[i] + src[i]) * k;
}

CALVOR_AVX void mul_const (float* dst, float k, std::size_t n) noexcept
{
    const __m256 kv = _mm256_set1_ps (k);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
    {
        mulConstAt (dst, kv, i);
        mulConstAt (dst, kv, i + 8);
        mulConstAt (dst, kv, i + 16);
        mulConstAt (dst, kv, i + 24);
    }
    for (; i + 8 <= n; i += 8)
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

CALVOR_AVX void fft_step (float* data, const float* w, std::size_t n) noexcept
{
    float* d1 = data;
    float* d2 = data + n;
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
    {
        butterflyAt (d1, d2, w, i);
        butterflyAt (d1, d2, w, i + 8);
        butterflyAt (d1, d2, w, i + 16);
        butterflyAt (d1, d2, w, i + 24);
    }
    for (; i + 8 <= n; i += 8)
        butterflyAt (d1, d2, w, i);

    if (i < n)
        scalar::butterflies (d1, d2, w, i, n);
}

//==============================================================================
namespace fma
{
CALVOR_AVX_FMA void mul_const_add (float* dst, const float* src, float k, std::size_t n) noexcept
{
    const __m256 kv = _mm256_set1_ps (k);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
    {
        mulConstAddFusedAt (dst, src, kv, i);
        mulConstAddFusedAt (dst, src, kv, i + 8);
        mulConstAddFusedAt (dst, src, kv, i + 16);
        mulConstAddFusedAt (dst, src, kv, i + 24);
    }
    for (; i + 8 <= n; i += 8)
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
    avx::fft_step (data, w, n);
}
} // namespace fma

} // namespace calvor::avx
