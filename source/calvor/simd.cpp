/*
 * Picks, once per process, which family of float kernels and lane routines the rest of the library
 * calls through `simd::Table`. `CPUTraits::get` and `extendedStateEnabled` read the processor's
 * features; `choose` and `chooseLanes` turn them into a family; `Selection::run` writes both
 * tables during static initialisation. The portable kernels and the `scalar` pieces defined here
 * are compiled with baseline flags. The vector families call those scalar pieces for their
 * leftover floats, so every level gives the same bits.
 */
#include "calvor/simd.h"
#include "calvor/simd_lanes.h"
#include "calvor/simd_scalar.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace calvor
{

//==============================================================================
CPUTraits CPUTraits::get() noexcept
{
    CPUTraits t;

#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;

    // Leaf 1 reports the base features in ecx and edx; a zero return leaves every flag false.
    if (__get_cpuid (1, &eax, &ebx, &ecx, &edx) != 0)
    {
        t.sse3 = (ecx & (1u << 0)) != 0;
        t.ssse3 = (ecx & (1u << 9)) != 0;
        t.fma = (ecx & (1u << 12)) != 0;
        t.sse41 = (ecx & (1u << 19)) != 0;
        t.sse42 = (ecx & (1u << 20)) != 0;
        t.sse = (edx & (1u << 25)) != 0;
        t.sse2 = (edx & (1u << 26)) != 0;
        t.avx = (ecx & (1u << 28)) != 0;
    }

    // Leaf 7, sub-leaf 0, reports the wider extensions in ebx.
    if (__get_cpuid_count (7, 0, &eax, &ebx, &ecx, &edx) != 0)
    {
        t.avx2 = (ebx & (1u << 5)) != 0;
        t.avx512f = (ebx & (1u << 16)) != 0;
        t.avx512pf = (ebx & (1u << 26)) != 0;
        t.avx512er = (ebx & (1u << 27)) != 0;
        t.avx512cd = (ebx & (1u << 28)) != 0;
    }
#endif

    return t;
}

bool CPUTraits::extendedStateEnabled() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;

    // Bit 27 of ecx is OSXSAVE; without it `xgetbv` may not be executed, so the answer is false
    // before reaching it.
    if (__get_cpuid (1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & (1u << 27)) == 0)
        return false;

    // The extended control register 0 says which register states the system saves:
    // bit 1 the SSE state, bit 2 the AVX state.
    unsigned int lo = 0, hi = 0;
    __asm__ volatile("xgetbv"
                     : "=a"(lo), "=d"(hi)
                     : "c"(0));
    (void) hi;
    // Both bits must be set: lo = 7 gives 7 & 6 = 6, true; lo = 3 gives 2, false.
    return (lo & 6u) == 6u;
#else
    return false;
#endif
}

//==============================================================================
namespace scalar
{
template <bool Conj>
void complexMul (float* dst, const float* a, const float* b, std::size_t from, std::size_t to) noexcept
{
    // Only whole complex pairs are processed: with from = 0 and to = 5, i takes 0 and 2, and float
    // 4 is left untouched.
    for (std::size_t i = from; i + 2 <= to; i += 2)
    {
        const float ar = a[i], ai = a[i + 1], br = b[i], bi = b[i + 1];
        const float re = ar * br - ai * bi;
        const float im = ar * bi + ai * br;
        dst[i] = re;
        dst[i + 1] = Conj ? -im : im;
    }
}

void butterflies (float* d1, float* d2, const float* w, std::size_t from, std::size_t to) noexcept
{
    for (std::size_t i = from; i + 2 <= to; i += 2)
    {
        const float xr = d2[i], xi = d2[i + 1], wr = w[i], wi = w[i + 1];
        const float tr = xr * wr - xi * wi;
        const float ti = xr * wi + xi * wr;
        // d2 is written first, from the old d1, because d1 is overwritten on the next lines.
        d2[i] = d1[i] - tr;
        d2[i + 1] = d1[i + 1] - ti;
        d1[i] = d1[i] + tr;
        d1[i + 1] = d1[i + 1] + ti;
    }
}

float addProducts (float sum, const float* a, const float* b, std::size_t from, std::size_t to) noexcept
{
    // Each product is rounded before it is added, in index order, which the vector kernels rely on
    // for their tail.
    for (std::size_t i = from; i < to; ++i)
        sum += a[i] * b[i];

    return sum;
}

template void complexMul<false> (float*, const float*, const float*, std::size_t, std::size_t) noexcept;
template void complexMul<true> (float*, const float*, const float*, std::size_t, std::size_t) noexcept;
} // namespace scalar

//==============================================================================
namespace
{
// The portable kernels: the reference every vector family is tested against, and what serves
// on a processor without SSE3.
void add (float* dst, const float* src, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = src[i] + dst[i];
}

void mulConstAdd (float* dst, const float* src, float k, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = k * src[i] + dst[i];
}

void addMulConst (float* dst, const float* src, float k, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = (dst[i] + src[i]) * k;
}

void mulConst (float* dst, float k, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = k * dst[i];
}

float mulReduce (const float* a, const float* b, std::size_t n) noexcept
{
    // Starting the sum at zero makes this serve both reduce slots of the portable table.
    return scalar::addProducts (0.0f, a, b, 0, n);
}

template <bool Conj>
void complexMul (float* dst, const float* a, const float* b, std::size_t n) noexcept
{
    scalar::complexMul<Conj> (dst, a, b, 0, n);
}

void fftStep (float* data, const float* w, std::size_t n) noexcept
{
    scalar::butterflies (data, data + n, w, 0, n);
}

// Constant-initialised, so that the table holds it before any dynamic initialiser runs.
constexpr simd::Kernels portable { add, mulConstAdd, addMulConst, mulConst, mulReduce, mulReduce,
    complexMul<false>, complexMul<true>, fftStep };
} // namespace

simd::Kernels no_simd::kernels() noexcept
{
    return portable;
}

simd::Lanes no_simd::lanes() noexcept
{
    return vec::lanesOf<vec::Scalar>();
}

//==============================================================================
namespace simd
{
Kernels choose (const CPUTraits& traits, bool extendedState) noexcept
{
    // The fused families need the saved extended state as well as the fma bit. A processor with
    // fma but no saved state gets the plain SSE3 family.
    const bool fused = traits.fma && extendedState;
    Kernels k = no_simd::kernels();

    if (traits.sse && traits.sse3)
        k = fused ? sse::fma::kernels() : sse::kernels();

    // Later checks override earlier ones. With sse, sse3 and avx present and the state saved, the
    // AVX family wins.
    if (traits.avx && extendedState)
        k = fused ? avx::fma::kernels() : avx::kernels();

    return k;
}

Lanes chooseLanes (const CPUTraits& traits, bool extendedState) noexcept
{
    Lanes l = no_simd::lanes();

    if (traits.sse && traits.sse3)
        l = sse::lanes();

    if (traits.avx && extendedState)
        l = avx::lanes();

    return l;
}

// Constant-initialised from `portable`, so any read before `Selection::run` gets working portable
// kernels.
Kernels Table::chosen = portable;
// Constant-initialised like the kernels: the portable routines until the selection runs.
Lanes Table::chosenLanes { vec::copyTimes<vec::Scalar, true>, vec::storeReversed<vec::Scalar>,
    vec::copyTimes<vec::Scalar, false>, vec::filterLanes<vec::Scalar> };

struct Selection
{
    static bool run() noexcept
    {
        const auto traits = CPUTraits::get();
        const bool extendedState = CPUTraits::extendedStateEnabled();
        // Both tables come from the same traits read, so the kernels and lanes always belong to
        // one instruction level.
        Table::chosen = choose (traits, extendedState);
        Table::chosenLanes = chooseLanes (traits, extendedState);
        return true;
    }
};
} // namespace simd

// The initialiser of this global runs `Selection::run` during this file's dynamic initialisation;
// it is the only writer of the table.
bool simd_map = simd::Selection::run();

} // namespace calvor
