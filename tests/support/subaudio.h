#pragma once

#include <vector>

namespace calvor::test
{

/** What x carries below the audio band: x through two second-order Butterworth low-passes at
    20 Hz, in double precision (80 dB down at 200 Hz). */
std::vector<double> belowTwentyHz (const std::vector<float>& x, double rate);

/** Mean square of x from `fromSeconds` to `toSeconds`. */
double meanSquare (const std::vector<double>& x, double rate, double fromSeconds, double toSeconds);

} // namespace calvor::test
