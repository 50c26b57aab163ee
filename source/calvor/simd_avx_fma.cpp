// The 256-bit fused family, compiled for AVX and FMA (cmake/simd.cmake); chosen only where the
// processor has both and the operating system saves the extended register state.

#if ! defined(__AVX__) || ! defined(__FMA__)
#error "simd_avx_fma.cpp must be compiled with -mavx -mfma (cmake/simd.cmake)"
#endif

#include "calvor/simd_kernels.h"
#include "calvor/simd_avx.h"

calvor::simd::Kernels calvor::avx::fma::kernels() noexcept
{
    return vec::fusedKernels<vec::AvxFma> (avx::kernels());
}
