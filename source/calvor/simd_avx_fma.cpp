// The 256-bit fused family, compiled for AVX and FMA (cmake/simd.cmake); chosen only where the
// processor has both and the operating system saves the extended register state.

#include "calvor/simd_kernels.h"
#include "calvor/simd_avx.h"

calvor::simd::Kernels calvor::avx::fma::kernels() noexcept
{
    return vec::fusedKernels<vec::AvxFma> (avx::kernels());
}
