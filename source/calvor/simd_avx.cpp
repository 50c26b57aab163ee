// The 256-bit family, compiled for AVX (cmake/simd.cmake); chosen only where the processor has it
// and the operating system saves the extended register state.

#if ! defined(__AVX__)
#error "simd_avx.cpp must be compiled with -mavx (cmake/simd.cmake)"
#endif

#include "calvor/simd_kernels.h"
#include "calvor/simd_avx.h"

calvor::simd::Kernels calvor::avx::kernels() noexcept
{
    return vec::plainKernels<vec::Avx>();
}
