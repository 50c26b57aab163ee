#include "support/subaudio.h"

#include <cmath>
#include <cstddef>

namespace calvor::test
{

// Applies a 20 Hz biquad low-pass with Q of 1/√2, twice in series and in place. For example, at a
// rate of 48000, w0 is about 0.00262.
std::vector<double> belowTwentyHz (const std::vector<float>& x, double rate)
{
    const double w0 = 2.0 * 3.14159265358979323846 * 20.0 / rate;
    const double c = std::cos (w0), alpha = std::sin (w0) / std::sqrt (2.0);
    const double b0 = 0.5 * (1.0 - c) / (1.0 + alpha), b1 = 2.0 * b0;
    const double a1 = -2.0 * c / (1.0 + alpha), a2 = (1.0 - alpha) / (1.0 + alpha);

    std::vector<double> y (x.begin(), x.end());
    // Each stage starts from zeroed state and filters the previous stage's output.
    for (int stage = 0; stage < 2; ++stage)
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (auto& v : y)
        {
            // Direct form I: the new output comes from this input, the two previous inputs and the
            // two previous outputs.
            const double out = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    return y;
}

double meanSquare (const std::vector<double>& x, double rate, double fromSeconds, double toSeconds)
{
    // Expects from to be less than to, and both to lie within x. For example, at a rate of 48000,
    // 1 s to 2 s averages 48000 samples.
    const auto from = (std::size_t) (fromSeconds * rate), to = (std::size_t) (toSeconds * rate);
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += x[i] * x[i];
    return sum / (double) (to - from);
}

} // namespace calvor::test
