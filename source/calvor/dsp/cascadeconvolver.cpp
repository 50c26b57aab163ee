/*
 * Points the direct section and the FFT stages at the owner's taps and ring; reset restarts them
 * at the phase set beforehand.
 */
#include "calvor/dsp/cascadeconvolver.h"

namespace calvor::dsp
{

void CascadeConvolver::prepare (const float* taps, float* ring, std::uint64_t ringSize) noexcept
{
    ir = taps;
    history = ring;
    size = ringSize;
    fir.prepare (taps, ring, ringSize);
    stages.prepare (taps);
    writeIndex = 0;
}

void CascadeConvolver::reset() noexcept
{
    writeIndex = 0;
    fir.reset();
    stages.reset (phase);
}

} // namespace calvor::dsp
