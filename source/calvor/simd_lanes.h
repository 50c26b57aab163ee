#pragma once

// The lane routines of simd.h, written once over a vector type V (the interface of
// simd_kernels.h: load, store, broadcast, mul, reverse and what `dsp::BiquadFilter::step` uses)
// and instantiated for vec::Scalar in simd.cpp, Sse in simd_sse.cpp and Avx in simd_avx.cpp,
// each compiled with its level's flags (cmake/simd.cmake). Nothing is fused, so every family
// gives the scalar code's bits. Internal linkage, as in simd_kernels.h.

#include "calvor/dsp/biquadlanes.h"
#include "calvor/simd.h"

namespace calvor::vec
{
namespace
{
// dst[t] = src[-t] * gain (reversed) or src[t] * gain.
template <class V, bool reversed>
void copyTimes (float* dst, const float* src, int count, float gain) noexcept
{
    constexpr int w = (int) V::width;
    const auto g = V::broadcast (gain);
    int t = 0;
    for (; t + w <= count; t += w)
        V::store (dst + t, V::mul (reversed ? V::reverse (V::load (src - t - (w - 1))) : V::load (src + t), g));
    for (; t < count; ++t)
        dst[t] = (reversed ? src[-t] : src[t]) * gain;
}

template <class V>
void storeReversed (float* dst, const float* src, int count) noexcept
{
    constexpr int w = (int) V::width;
    int t = 0;
    for (; t + w <= count; t += w)
        V::store (dst - t - (w - 1), V::reverse (V::load (src + t)));
    for (; t < count; ++t)
        dst[-t] = src[t];
}

// Every register of both banks steps once per row, so that their recursions overlap instead of
// waiting on each other.
template <class V>
void filterLanes (simd::FilterLanes& a, simd::FilterLanes& b, simd::LaneRows rowsA, simd::LaneRows rowsB,
    int count) noexcept
{
    constexpr int w = (int) V::width;
    static_assert (simd::filterLanes % w == 0, "whole registers of filter lanes");
    constexpr int registers = simd::filterLanes / w;

    dsp::BiquadRegisters<V> fa[registers], fb[registers];
    for (int q = 0; q < registers; ++q)
    {
        fa[q] = dsp::BiquadRegisters<V>::load (a, q * w);
        fb[q] = dsp::BiquadRegisters<V>::load (b, q * w);
    }
    for (int i = 0; i < count; ++i)
    {
        for (int q = 0; q < registers; ++q)
            V::store (rowsA[i] + q * w, fa[q].tick (V::load (rowsA[i] + q * w)));
        for (int q = 0; q < registers; ++q)
            V::store (rowsB[i] + q * w, fb[q].tick (V::load (rowsB[i] + q * w)));
    }
    for (int q = 0; q < registers; ++q)
    {
        fa[q].storeMemories (a, q * w);
        fb[q].storeMemories (b, q * w);
    }
}

template <class V>
simd::Lanes lanesOf() noexcept
{
    return { copyTimes<V, true>, storeReversed<V>, copyTimes<V, false>, filterLanes<V> };
}
} // namespace
} // namespace calvor::vec
