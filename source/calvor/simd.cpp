#include "calvor/simd.h"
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

    if (__get_cpuid (1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & (1u << 27)) == 0)
        return false;

    // The extended control register 0 says which register states the system saves:
    // bit 1 the SSE state, bit 2 the AVX state.
    unsigned int lo = 0, hi = 0;
    __asm__ volatile("xgetbv"
                     : "=a"(lo), "=d"(hi)
                     : "c"(0));
    (void) hi;
    return (lo & 6u) == 6u;
#else
    return false;
#endif
}

//==============================================================================
namespace no_simd
{
void add (float* dst, const float* src, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = src[i] + dst[i];
}

void mul_const_add (float* dst, const float* src, float k, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = k * src[i] + dst[i];
}

void add_mul_const (float* dst, const float* src, float k, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = (dst[i] + src[i]) * k;
}

void mul_const (float* dst, float k, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = k * dst[i];
}

float mul_reduce (const float* a, const float* b, std::size_t n) noexcept
{
    return scalar::addProducts (0.0f, a, b, 0, n);
}

void complex_mul (float* dst, const float* a, const float* b, std::size_t n) noexcept
{
    scalar::complexMul<false> (dst, a, b, 0, n);
}

void complex_mul_conj (float* dst, const float* a, const float* b, std::size_t n) noexcept
{
    scalar::complexMul<true> (dst, a, b, 0, n);
}

void fft_step (float* data, const float* w, std::size_t n) noexcept
{
    scalar::butterflies (data, data + n, w, 0, n);
}
} // namespace no_simd

//==============================================================================
namespace simd
{
BinaryOp add = no_simd::add;
BinaryConstOp mul_const_add = no_simd::mul_const_add;
BinaryConstOp add_mul_const = no_simd::add_mul_const;
ConstOp mul_const = no_simd::mul_const;
ReduceOp mul_reduce = no_simd::mul_reduce;
ReduceOp mul_reduce_unaligned = no_simd::mul_reduce;
ComplexOp complex_mul = no_simd::complex_mul;
ComplexOp complex_mul_conj = no_simd::complex_mul_conj;
StepOp fft_step = no_simd::fft_step;

Kernels choose (const CPUTraits& traits, bool extendedState) noexcept
{
    Kernels k { no_simd::add, no_simd::mul_const_add, no_simd::add_mul_const,
        no_simd::mul_const, no_simd::mul_reduce, no_simd::mul_reduce,
        no_simd::complex_mul, no_simd::complex_mul_conj, no_simd::fft_step };

    const bool fused = traits.fma && extendedState;

    if (traits.sse && traits.sse3)
    {
        k = { sse::add, sse::mul_const_add, sse::add_mul_const,
            sse::mul_const, sse::mul_reduce, sse::mul_reduce_unaligned,
            sse::complex_mul, sse::complex_mul_conj, sse::fft_step };

        if (fused)
        {
            k.mul_const_add = sse::fma::mul_const_add;
            k.mul_reduce = sse::fma::mul_reduce;
            k.mul_reduce_unaligned = sse::fma::mul_reduce_unaligned;
            k.complex_mul = sse::fma::complex_mul;
            k.complex_mul_conj = sse::fma::complex_mul_conj;
            k.fft_step = sse::fma::fft_step;
        }
    }

    if (traits.avx && extendedState)
    {
        k = { avx::add, avx::mul_const_add, avx::add_mul_const,
            avx::mul_const, avx::mul_reduce, avx::mul_reduce_unaligned,
            avx::complex_mul, avx::complex_mul_conj, avx::fft_step };

        if (fused)
        {
            k.mul_const_add = avx::fma::mul_const_add;
            k.mul_reduce = avx::fma::mul_reduce;
            k.mul_reduce_unaligned = avx::fma::mul_reduce_unaligned;
            k.complex_mul = avx::fma::complex_mul;
            k.complex_mul_conj = avx::fma::complex_mul_conj;
            k.fft_step = avx::fma::fft_step;
        }
    }

    return k;
}
} // namespace simd

namespace
{
bool mapKernels() noexcept
{
    const auto k = simd::choose (CPUTraits::get(), CPUTraits::extendedStateEnabled());

    simd::add = k.add;
    simd::mul_const_add = k.mul_const_add;
    simd::add_mul_const = k.add_mul_const;
    simd::mul_const = k.mul_const;
    simd::mul_reduce = k.mul_reduce;
    simd::mul_reduce_unaligned = k.mul_reduce_unaligned;
    simd::complex_mul = k.complex_mul;
    simd::complex_mul_conj = k.complex_mul_conj;
    simd::fft_step = k.fft_step;
    return true;
}
} // namespace

bool simd_map = mapKernels();

} // namespace calvor
