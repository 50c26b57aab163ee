#pragma once

#include <xmmintrin.h>

namespace calvor::dsp
{

/**
    Four biquads in the lanes of SSE registers: `BiquadFilter::tick` for four filters at once, the
    same products and sums in the same order, so that each lane's result equals the scalar one bit
    for bit (nothing is contracted into multiply-adds). The owner loads the coefficients and
    memories into the lanes and takes the memories back.

    Plain values: no allocation, any thread that owns them (the audio thread).
*/
struct FourBiquads
{
    __m128 b0, b1, b2, a1, a2;
    __m128 x1, x2, y1, y2;

    __m128 tick (__m128 x) noexcept
    {
        __m128 y = _mm_add_ps (_mm_mul_ps (x, b0), _mm_mul_ps (b1, x1));
        y = _mm_add_ps (y, _mm_mul_ps (b2, x2));
        y = _mm_sub_ps (y, _mm_mul_ps (a1, y1));
        y = _mm_sub_ps (y, _mm_mul_ps (a2, y2));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

} // namespace calvor::dsp
