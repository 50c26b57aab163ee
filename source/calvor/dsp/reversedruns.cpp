#include "calvor/dsp/reversedruns.h"

#include "calvor/simd.h"

#include <immintrin.h>

namespace calvor::dsp::runs
{

namespace
{
void copyReversedSse (float* dst, const float* src, int count, float gain) noexcept
{
    const __m128 g = _mm_set1_ps (gain);
    int t = 0;
    for (; t + 4 <= count; t += 4)
    {
        const __m128 v = _mm_loadu_ps (src - t - 3);
        _mm_storeu_ps (dst + t, _mm_mul_ps (_mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3)), g));
    }
    for (; t < count; ++t)
        dst[t] = src[-t] * gain;
}

void storeReversedSse (float* dst, const float* src, int count) noexcept
{
    int t = 0;
    for (; t + 4 <= count; t += 4)
    {
        const __m128 v = _mm_loadu_ps (src + t);
        _mm_storeu_ps (dst - t - 3, _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3)));
    }
    for (; t < count; ++t)
        dst[-t] = src[t];
}

void copyScaledSse (float* dst, const float* src, int count, float gain) noexcept
{
    const __m128 g = _mm_set1_ps (gain);
    int t = 0;
    for (; t + 4 <= count; t += 4)
        _mm_storeu_ps (dst + t, _mm_mul_ps (_mm_loadu_ps (src + t), g));
    for (; t < count; ++t)
        dst[t] = src[t] * gain;
}

// The wide family is compiled for AVX2 here and called only where the processor has it; the rest
// of the file keeps the baseline.
__attribute__ ((target ("avx2"))) void copyReversedAvx (float* dst, const float* src, int count, float gain) noexcept
{
    const __m256 g = _mm256_set1_ps (gain);
    const __m256i backwards = _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0);
    int t = 0;
    for (; t + 8 <= count; t += 8)
    {
        const __m256 v = _mm256_loadu_ps (src - t - 7);
        _mm256_storeu_ps (dst + t, _mm256_mul_ps (_mm256_permutevar8x32_ps (v, backwards), g));
    }
    for (; t < count; ++t)
        dst[t] = src[-t] * gain;
}

__attribute__ ((target ("avx2"))) void storeReversedAvx (float* dst, const float* src, int count) noexcept
{
    const __m256i backwards = _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0);
    int t = 0;
    for (; t + 8 <= count; t += 8)
    {
        const __m256 v = _mm256_loadu_ps (src + t);
        _mm256_storeu_ps (dst - t - 7, _mm256_permutevar8x32_ps (v, backwards));
    }
    for (; t < count; ++t)
        dst[-t] = src[t];
}

__attribute__ ((target ("avx2"))) void copyScaledAvx (float* dst, const float* src, int count, float gain) noexcept
{
    const __m256 g = _mm256_set1_ps (gain);
    int t = 0;
    for (; t + 8 <= count; t += 8)
        _mm256_storeu_ps (dst + t, _mm256_mul_ps (_mm256_loadu_ps (src + t), g));
    for (; t < count; ++t)
        dst[t] = src[t] * gain;
}
} // namespace

Family narrow() noexcept
{
    return { copyReversedSse, storeReversedSse, copyScaledSse };
}

Family wide() noexcept
{
    return { copyReversedAvx, storeReversedAvx, copyScaledAvx };
}

namespace
{
// Chosen once while the library loads, as the vector kernels' table is, so that no call pays for
// the choice; anything that runs before that (another file's static initialisers) gets the
// narrow family, which every x86-64 processor runs.
bool wideHere = false;
Family chosenFamily { copyReversedSse, storeReversedSse, copyScaledSse };

[[maybe_unused]] const bool selected = [] {
    wideHere = CPUTraits::get().avx2 && CPUTraits::extendedStateEnabled();
    chosenFamily = wideHere ? wide() : narrow();
    return true;
}();
} // namespace

bool wideAvailable() noexcept
{
    return wideHere;
}

const Family& chosen() noexcept
{
    return chosenFamily;
}

} // namespace calvor::dsp::runs
