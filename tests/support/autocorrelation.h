#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace calvor::test
{

/** The fundamental of a steady periodic tone, from the autocorrelation peak (refined by a
    parabola) between 50 and 2000 Hz: the first peak that comes near the highest one is the
    period, not a multiple of it. 0 when the signal is shorter than the longest period and a
    window. Header-only so that the host tests and the standalone probe, which link nothing of
    the organ, can share it. */
template <typename Sample>
double autocorrelationFundamental (const Sample* x, std::size_t n, double rate)
{
    const int minLag = (int) (rate / 2000.0), maxLag = (int) (rate / 50.0);
    const int window = (int) n - maxLag - 2;
    if (window <= 0)
        return 0.0;

    std::vector<double> r ((std::size_t) maxLag + 2, 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
        for (int i = 0; i < window; ++i)
            r[(std::size_t) lag] += (double) x[i] * (double) x[i + lag];

    const double highest = *std::max_element (r.begin() + minLag, r.begin() + maxLag);
    int best = minLag;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const auto at = [&r] (int l) { return r[(std::size_t) l]; };
        if (at (lag) > 0.9 * highest && at (lag) >= at (lag - 1) && at (lag) >= at (lag + 1))
        {
            best = lag;
            break;
        }
    }
    const double a = r[(std::size_t) best - 1], b = r[(std::size_t) best], c = r[(std::size_t) best + 1];
    const double shift = 0.5 * (a - c) / (a - 2.0 * b + c);
    return rate / ((double) best + shift);
}

} // namespace calvor::test
