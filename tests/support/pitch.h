#pragma once

#include <vector>

namespace calvor::test
{

/** The frequency of a steady tone, from its positive-going zero crossings (linear refinement);
    0 when fewer than two crossings are found. */
double measurePitch (const std::vector<float>& x, double rate);

} // namespace calvor::test
