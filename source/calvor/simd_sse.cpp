// The 128-bit family, compiled for SSE3 (cmake/simd.cmake); chosen only on processors with it.

#if ! defined(__SSE3__)
#error "simd_sse.cpp must be compiled with -msse3 (cmake/simd.cmake)"
#endif

#include "calvor/simd_kernels.h"
#include "calvor/simd_sse.h"

calvor::simd::Kernels calvor::sse::kernels() noexcept
{
    return vec::plainKernels<vec::Sse>();
}
