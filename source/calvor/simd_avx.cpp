// The 256-bit family, compiled for AVX (cmake/simd.cmake); chosen only where the processor has it
// and the operating system saves the extended register state.

#include "calvor/simd_kernels.h"
#include "calvor/simd_lanes.h"
#include "calvor/simd_avx.h"

calvor::simd::Kernels calvor::avx::kernels() noexcept
{
    return vec::plainKernels<vec::Avx>();
}

calvor::simd::Lanes calvor::avx::lanes() noexcept
{
    return vec::lanesOf<vec::Avx>();
}
