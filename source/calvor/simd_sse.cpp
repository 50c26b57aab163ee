// The 128-bit family, compiled for SSE3 (cmake/simd.cmake); chosen only on processors with it.

#include "calvor/simd_kernels.h"
#include "calvor/simd_lanes.h"
#include "calvor/simd_sse.h"

calvor::simd::Kernels calvor::sse::kernels() noexcept
{
    return vec::plainKernels<vec::Sse>();
}

calvor::simd::Lanes calvor::sse::lanes() noexcept
{
    return vec::lanesOf<vec::Sse>();
}
