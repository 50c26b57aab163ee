#pragma once

namespace calvor::dsp::runs
{

/** dst[t] = src[-t] * gain for t < count: a run of a backward-written line read forward in
    time. The products are the scalar ones. */
using CopyReversed = void (*) (float* dst, const float* src, int count, float gain) noexcept;
/** dst[-t] = src[t] for t < count: a run written into a backward-written line. */
using StoreReversed = void (*) (float* dst, const float* src, int count) noexcept;
/** dst[t] = src[t] * gain for t < count; dst may not overlap src. */
using CopyScaled = void (*) (float* dst, const float* src, int count, float gain) noexcept;

/** One instruction set's family; each accepts any count and any alignment. Reentrant, any
    thread. */
struct Family
{
    CopyReversed copyReversed;
    StoreReversed storeReversed;
    CopyScaled copyScaled;
};

/** Four floats at a time (SSE2, every x86-64 processor). Any thread. */
Family narrow() noexcept;
/** Eight floats at a time (AVX2); only for a processor that has it. Any thread. */
Family wide() noexcept;
/** Whether this processor and its operating system run `wide`. Any thread, lock-free. */
bool wideAvailable() noexcept;
/** The family this processor runs: `wide` where available, else `narrow`. Any thread, lock-free. */
const Family& chosen() noexcept;

} // namespace calvor::dsp::runs
