// The 128-bit fused family, compiled for SSE3 and FMA (cmake/simd.cmake); chosen only where the
// processor has both and the operating system saves the extended register state.

#include "calvor/simd_kernels.h"
#include "calvor/simd_sse.h"

calvor::simd::Kernels calvor::sse::fma::kernels() noexcept
{
    return vec::fusedKernels<vec::SseFma> (sse::kernels());
}
