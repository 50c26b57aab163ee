#pragma once

#include "calvor/dsp/filter.h"

namespace calvor::dsp
{

/**
    The coefficients and memories of up to `lanes` biquads, a lane each, as arrays that vector
    registers load (see `BiquadRegisters`). Lanes set from no filter hold zeros, which keep them
    silent.

    Plain values: no allocation, used by the thread that owns them (the audio thread).
*/
template <int lanes>
struct BiquadLanes
{
    alignas (32) float b0[lanes] {}, b1[lanes] {}, b2[lanes] {}, a1[lanes] {}, a2[lanes] {};
    alignas (32) float x1[lanes] {}, x2[lanes] {}, y1[lanes] {}, y2[lanes] {};

    void set (int lane, const BiquadFilter::Spec& f, const BiquadFilter::State& s) noexcept
    {
        b0[lane] = f.b0;
        b1[lane] = f.b1;
        b2[lane] = f.b2;
        a1[lane] = f.a1;
        a2[lane] = f.a2;
        x1[lane] = s.x1;
        x2[lane] = s.x2;
        y1[lane] = s.y1;
        y2[lane] = s.y2;
    }

    void get (int lane, BiquadFilter::State& s) const noexcept
    {
        s.x1 = x1[lane];
        s.x2 = x2[lane];
        s.y1 = y1[lane];
        s.y2 = y2[lane];
    }
};

/**
    `V::width` lanes of a `BiquadLanes` in the registers of the vector type V, stepped with
    `BiquadFilter::step`: each lane's result is the scalar filter's, bit for bit. Audio thread.
*/
template <class V>
struct BiquadRegisters
{
    using Reg = typename V::Reg;

    Reg b0, b1, b2, a1, a2;
    Reg x1, x2, y1, y2;

    /** Lanes first to first + width - 1. */
    template <int lanes>
    static BiquadRegisters load (const BiquadLanes<lanes>& l, int first) noexcept
    {
        return { V::load (l.b0 + first), V::load (l.b1 + first), V::load (l.b2 + first), V::load (l.a1 + first),
            V::load (l.a2 + first), V::load (l.x1 + first), V::load (l.x2 + first), V::load (l.y1 + first),
            V::load (l.y2 + first) };
    }

    /** The memories back into lanes first to first + width - 1. */
    template <int lanes>
    void storeMemories (BiquadLanes<lanes>& l, int first) const noexcept
    {
        V::store (l.x1 + first, x1);
        V::store (l.x2 + first, x2);
        V::store (l.y1 + first, y1);
        V::store (l.y2 + first, y2);
    }

    Reg tick (Reg x) noexcept { return BiquadFilter::step<V> (*this, *this, x); }
};

} // namespace calvor::dsp
