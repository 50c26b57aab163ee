#include "support/pitch.h"

#include <cstddef>

namespace calvor::test
{

// Each crossing time is interpolated linearly between samples. For example, at a rate of 48000,
// crossings at samples 0, 100 and 200 give 2 intervals over 200 samples, which is 480 Hz.
double measurePitch (const std::vector<float>& x, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Finds where the line from x[i-1] to x[i] reaches zero.
            const double t = (double) (i - 1) + (double) -x[i - 1] / (double) (x[i] - x[i - 1]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings > 0 ? crossings * rate / (last - first) : 0.0;
}

} // namespace calvor::test
