#pragma once

// Loudness of a steady pipe tone from its partials, shared by the voicing program (which regulates
// every definition to a loudness at middle C) and by the report and tests (which measure it on the
// generated pipes).
//
// The weighting is the K-weighting of ITU-R BS.1770-4 (2015): its high-shelf pre-filter (about
// +4 dB above 2 kHz, for the head) and its RLB high-pass (about -3 dB near 40 Hz), evaluated from
// the recommendation's biquad coefficients at 48 kHz. A steady sum of sines a_k sin(2 pi f_k t) has
// the mean square sum (a_k^2 / 2) |K(f_k)|^2, and its loudness is -0.691 + 10 lg (mean square)
// LUFS for one channel. Plain C++17, no framework.

#include <cmath>
#include <complex>

namespace calvor::voicing
{

/** Power gain |K(f)|^2 of the K-weighting at frequency f (Hz, below 24 kHz). */
inline double kWeightingPower (double frequency)
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double rate = 48000.0;
    // Stage 1, high shelf; stage 2, RLB high-pass (ITU-R BS.1770-4, table 1 and table 2).
    constexpr double b1[3] { 1.53512485958697, -2.69169618940638, 1.19839281085285 };
    constexpr double a1[3] { 1.0, -1.69065929318241, 0.73248077421585 };
    constexpr double b2[3] { 1.0, -2.0, 1.0 };
    constexpr double a2[3] { 1.0, -1.99004745483398, 0.99007225036621 };

    const auto z = std::polar (1.0, -2.0 * pi * frequency / rate); // z^-1 on the unit circle
    auto stage = [&z] (const double* b, const double* a) { return (b[0] + z * (b[1] + z * b[2])) / (a[0] + z * (a[1] + z * a[2])); };
    return std::norm (stage (b1, a1) * stage (b2, a2));
}

/** Adds one partial of amplitude `amplitude` at `frequency` to a K-weighted mean square. */
inline double kWeightedPower (double frequency, double amplitude)
{
    return 0.5 * amplitude * amplitude * kWeightingPower (frequency);
}

/** Loudness in LUFS (one channel) of a K-weighted mean square; -300 for silence. */
inline double loudnessOf (double weightedMeanSquare)
{
    return weightedMeanSquare > 0.0 ? -0.691 + 10.0 * std::log10 (weightedMeanSquare) : -300.0;
}

/** dB of a power ratio; -300 for zero. */
inline double powerToDb (double power)
{
    return power > 0.0 ? 10.0 * std::log10 (power) : -300.0;
}

/** Power ratio of dB. */
inline double dbToPower (double dB)
{
    return std::pow (10.0, 0.1 * dB);
}

} // namespace calvor::voicing
