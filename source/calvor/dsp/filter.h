#pragma once

#include "calvor/simd_scalar.h"

#include <cstddef>
#include <cstdint>

namespace calvor::dsp
{

/**
    Second-order filter with the audio-EQ-cookbook coefficient formulas, as static operations on
    a parameter set (`Spec`) and a filter memory (`State`), so that one parameter set can drive several
    states.

    Everything here is plain arithmetic on the caller's records: no allocation, no locks. A parameter set
    and its states are used on one thread at a time (their owner's audio thread).
*/
class BiquadFilter
{
public:
    enum Type : std::int32_t
    {
        lowPass = 0,
        highPass = 1,
        bandPass = 2,
        notch = 3,
        allPass = 4,
        peaking = 5,
        lowShelf = 6,
        highShelf = 7
    };

    /** Parameters and coefficients. A zero-filled parameter set given its values is the normal start;
        the coefficients are stale until `updateSpec` runs. */
    struct Spec
    {
        std::int32_t type = lowPass;
        float sampleRate = 0.0f;
        /** Cutoff or centre frequency, Hz. */
        float frequency = 0.0f;
        /** Q for low-pass, high-pass and all-pass; bandwidth in octaves for band-pass, notch and
            peaking; shelf slope for the shelves. */
        float q = 0.0f;
        /** Gain in dB for peaking and the shelves. */
        float gainDb = 0.0f;
        /** The unnormalised a0. */
        float a0 = 0.0f;
        /** The other coefficients, divided by a0. */
        float a1 = 0.0f, a2 = 0.0f, b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    };

    /** Filter memory: previous two inputs and outputs. */
    struct State
    {
        float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    };

    /** Computes a0 and the normalised coefficients from the parameters. Owner's thread.

        Degenerate parameter sets give the identity filter (b0 = 1, everything else 0, a0 = 1)
        instead of infinite or NaN coefficients: a type outside the table, a Q or shelf slope of
        0 or less for the types that divide by it, a band-pass, notch or peaking filter at 0 Hz
        (whose bandwidth term would divide by sin w0 = 0), and any other set whose formula
        yields a coefficient that is not finite. */
    static void updateSpec (Spec& params) noexcept;

    /** Zeroes the memory (the parameter set is not used). Owner's thread. */
    static void resetState (const Spec& params, State& state) noexcept;

    /** Filters one sample (direct form I). Audio thread. */
    static float tick (const Spec& params, State& state, float x) noexcept { return step<vec::Scalar> (params, state, x); }

    /** The filter's step over a vector type V (calvor/simd_kernels.h): with V = vec::Scalar
        one filter, a `Spec` and a `State`; with a register type one filter per lane, its
        coefficients (b0, b1, b2, a1, a2) and memories (x1, x2, y1, y2) held in registers. The
        products and sums are those of the formula in its order, each rounded, so every lane
        gives the scalar result bit for bit. Audio thread. */
    template <class V, class Coefficients, class Memory>
    static typename V::Reg step (const Coefficients& c, Memory& m, typename V::Reg x) noexcept
    {
        auto y = V::add (V::mul (x, c.b0), V::mul (c.b1, m.x1));
        y = V::add (y, V::mul (c.b2, m.x2));
        y = V::sub (y, V::mul (c.a1, m.y1));
        y = V::sub (y, V::mul (c.a2, m.y2));
        m.x2 = m.x1;
        m.x1 = x;
        m.y2 = m.y1;
        m.y1 = y;
        return y;
    }

    /** `tick` over count samples; in and out may be the same array. Audio thread. */
    static void process (const Spec& params, State& state, const float* in, float* out, std::size_t count) noexcept;
};

} // namespace calvor::dsp
