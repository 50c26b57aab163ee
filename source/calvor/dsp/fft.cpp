#include "calvor/dsp/fft.h"
#include "calvor/math.h"
#include "calvor/simd_scalar.h"
#include "calvor/simd_sse.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace calvor::dsp
{

template <std::size_t N>
Twiddles<N>::Twiddles() noexcept
{
    const double s = std::sin (math::pi<double> / (double) N);
    const auto alpha = (float) (-2.0 * s * s);
    const auto beta = (float) -std::sin (math::twoPi<double> / (double) N);

    float re = 1.0f, im = 0.0f;

    for (std::size_t k = 0; k < N / 2; ++k)
    {
        values[2 * k] = re;
        values[2 * k + 1] = im;

        const float nextRe = re + (re * alpha - im * beta);
        const float nextIm = im + (im * alpha + re * beta);
        re = nextRe;
        im = nextIm;
    }
}

template <std::size_t N>
const Twiddles<N> DanielsonLanczos<N, float>::w;

template struct DanielsonLanczos<8, float>;
template struct DanielsonLanczos<16, float>;
template struct DanielsonLanczos<32, float>;
template struct DanielsonLanczos<64, float>;
template struct DanielsonLanczos<128, float>;
template struct DanielsonLanczos<256, float>;
template struct DanielsonLanczos<512, float>;
template struct DanielsonLanczos<1024, float>;
template struct DanielsonLanczos<2048, float>;
template struct DanielsonLanczos<4096, float>;
template struct DanielsonLanczos<8192, float>;

namespace
{
constexpr unsigned tableBits = 13;

// Index reversal over 13 bits; shifted right, it serves every smaller power of two.
struct ReversalTable
{
    ReversalTable() noexcept
    {
        for (std::uint32_t j = 0; j < (1u << tableBits); ++j)
        {
            std::uint32_t r = 0;
            for (unsigned b = 0; b < tableBits; ++b)
                r |= ((j >> b) & 1u) << (tableBits - 1 - b);
            reversed[j] = (std::uint16_t) r;
        }
    }

    std::uint16_t reversed[1u << tableBits];
};

const ReversalTable reversal;

inline void swapComplex (float* data, std::size_t j, std::size_t r) noexcept
{
    std::uint64_t a, b;
    std::memcpy (&a, data + 2 * j, sizeof (a));
    std::memcpy (&b, data + 2 * r, sizeof (b));
    std::memcpy (data + 2 * j, &b, sizeof (b));
    std::memcpy (data + 2 * r, &a, sizeof (a));
}
} // namespace

void bitReverse (float* data, std::size_t n) noexcept
{
    const unsigned shift = tableBits - (unsigned) __builtin_ctzll (n);

    for (std::size_t j = 0; j < n; ++j)
    {
        const std::size_t r = reversal.reversed[j] >> shift;
        if (j < r)
            swapComplex (data, j, r);
    }
}

void bitReverseRealPadded (float* data, std::size_t n) noexcept
{
    const unsigned shift = tableBits - (unsigned) __builtin_ctzll (n);

    for (std::size_t j = 0; j < n / 2; ++j)
    {
        const std::size_t r = reversal.reversed[j] >> shift;
        if (j < r)
            std::swap (data[2 * j], data[2 * r]);
    }
}

} // namespace calvor::dsp

//==============================================================================
// The real transforms. The complex half-size transform runs on split real and imaginary arrays
// in radix-4 stages (one radix-2 stage first when log2 (M) is odd), decimating in frequency
// forward and in time backward, so the forward output and the inverse input are both in
// bit-reversed order and neither direction reorders. Four butterflies go through one SSE register
// at a time; the last two levels run as one 4-point leaf on four transposed groups.

namespace calvor::dsp
{

namespace
{
constexpr unsigned minLog = 5; // M = 32
constexpr unsigned maxLog = 12; // M = 4096

struct RealTables
{
    RealTables()
    {
        for (unsigned l = 4; l <= maxLog; ++l)
            makeStage (l);

        for (unsigned l = minLog; l <= maxLog; ++l)
            makeSplit (l);
    }

    // Span S = 2^l: radix-4 twiddles w^j, w^2j, w^3j for j < S/4 (six arrays of S/4 floats),
    // then radix-2 twiddles w^j for j < S/2 (two arrays of S/2), w = exp (-2 pi i / S).
    void makeStage (unsigned l)
    {
        const std::size_t s = std::size_t (1) << l, q = s / 4;
        auto& t = stage[l];
        t.resize (6 * q + s);

        for (std::size_t j = 0; j < q; ++j)
            for (std::size_t m = 1; m <= 3; ++m)
            {
                const double a = -2.0 * math::pi<double> * (double) (m * j) / (double) s;
                t[(2 * m - 2) * q + j] = (float) std::cos (a);
                t[(2 * m - 1) * q + j] = (float) std::sin (a);
            }

        for (std::size_t j = 0; j < s / 2; ++j)
        {
            const double a = -2.0 * math::pi<double> * (double) j / (double) s;
            t[6 * q + j] = (float) std::cos (a);
            t[6 * q + s / 2 + j] = (float) std::sin (a);
        }
    }

    // For M = 2^l: exp (-2 pi i k / 2M) at the position p of bin k = rev (p), real parts then
    // imaginary parts.
    void makeSplit (unsigned l)
    {
        const std::size_t m = std::size_t (1) << l;
        auto& t = split[l];
        t.resize (2 * m);

        for (std::size_t p = 0; p < m; ++p)
        {
            std::size_t k = 0;
            for (unsigned b = 0; b < l; ++b)
                k |= ((p >> b) & 1u) << (l - 1 - b);

            const double a = -math::pi<double> * (double) k / (double) m;
            t[p] = (float) std::cos (a);
            t[m + p] = (float) std::sin (a);
        }
    }

    std::vector<float> stage[maxLog + 1];
    std::vector<float> split[maxLog + 1];
};

const RealTables realTables;

// Four complex values in split form, in the registers every x86-64 processor has.
using V = vec::Sse2;
using Reg = V::Reg;

struct Cx
{
    Reg re, im;
};

inline Cx operator+ (Cx a, Cx b) noexcept { return { V::add (a.re, b.re), V::add (a.im, b.im) }; }
inline Cx operator- (Cx a, Cx b) noexcept { return { V::sub (a.re, b.re), V::sub (a.im, b.im) }; }
inline Cx times (Cx a, Cx w) noexcept
{
    return { V::sub (V::mul (a.re, w.re), V::mul (a.im, w.im)), V::add (V::mul (a.re, w.im), V::mul (a.im, w.re)) };
}
inline Cx timesConj (Cx a, Cx w) noexcept
{
    return { V::add (V::mul (a.re, w.re), V::mul (a.im, w.im)), V::sub (V::mul (a.im, w.re), V::mul (a.re, w.im)) };
}
inline Cx timesI (Cx a) noexcept { return { V::negate (a.im), a.re }; }
inline Cx timesMinusI (Cx a) noexcept { return { a.im, V::negate (a.re) }; }

inline Cx loadCx (const float* re, const float* im, std::size_t i) noexcept { return { V::load (re + i), V::load (im + i) }; }

inline void storeCx (float* re, float* im, std::size_t i, Cx v) noexcept
{
    V::store (re + i, v.re);
    V::store (im + i, v.im);
}

//------------------------------------------------------------------------------
// Runs a radix-4 butterfly over every group of four complex vectors a level of span s has:
// quarters 0 to 3 of each span, four columns at a time, with that column's three twiddles.
template <typename Butterfly>
void eachQuad (float* re, float* im, std::size_t m, std::size_t s, Butterfly&& butterfly) noexcept
{
    const std::size_t q = s / 4;
    const float* t = realTables.stage[__builtin_ctzll (s)].data();

    for (std::size_t b = 0; b < m; b += s)
        for (std::size_t j = 0; j < q; j += 4)
        {
            const Cx w1 = loadCx (t, t + q, j), w2 = loadCx (t + 2 * q, t + 3 * q, j), w3 = loadCx (t + 4 * q, t + 5 * q, j);
            butterfly (re + b + j, im + b + j, q, w1, w2, w3);
        }
}

// Forward radix-4 level of span s (s/4 a multiple of 4): outputs 0, 2, 1, 3 of each 4-point
// transform go to quarters 0 to 3, twiddled, which keeps the overall order bit-reversed.
void forward4 (float* re, float* im, std::size_t m, std::size_t s) noexcept
{
    eachQuad (re, im, m, s, [] (float* r, float* i, std::size_t q, Cx w1, Cx w2, Cx w3) noexcept {
        const Cx a0 = loadCx (r, i, 0), a1 = loadCx (r, i, q), a2 = loadCx (r, i, 2 * q), a3 = loadCx (r, i, 3 * q);
        const Cx t0 = a0 + a2, t1 = a0 - a2, t2 = a1 + a3, t3 = timesMinusI (a1 - a3);

        storeCx (r, i, 0, t0 + t2);
        storeCx (r, i, q, times (t0 - t2, w2));
        storeCx (r, i, 2 * q, times (t1 + t3, w1));
        storeCx (r, i, 3 * q, times (t1 - t3, w3));
    });
}

// The inverse of forward4, times 4, with the conjugate twiddles.
void inverse4 (float* re, float* im, std::size_t m, std::size_t s) noexcept
{
    eachQuad (re, im, m, s, [] (float* r, float* i, std::size_t q, Cx w1, Cx w2, Cx w3) noexcept {
        const Cx b0 = loadCx (r, i, 0), b1 = timesConj (loadCx (r, i, q), w2);
        const Cx b2 = timesConj (loadCx (r, i, 2 * q), w1), b3 = timesConj (loadCx (r, i, 3 * q), w3);
        const Cx s0 = b0 + b1, s1 = b0 - b1, s2 = b2 + b3, s3 = timesI (b2 - b3);

        storeCx (r, i, 0, s0 + s2);
        storeCx (r, i, q, s1 + s3);
        storeCx (r, i, 2 * q, s0 - s2);
        storeCx (r, i, 3 * q, s1 - s3);
    });
}

// Radix-2 level over the whole span m, forward and inverse (times 2).
void forward2 (float* re, float* im, std::size_t m) noexcept
{
    const std::size_t h = m / 2;
    const float* t = realTables.stage[__builtin_ctzll (m)].data() + 6 * (m / 4);

    for (std::size_t j = 0; j < h; j += 4)
    {
        const Cx a = loadCx (re, im, j), b = loadCx (re, im, j + h);
        storeCx (re, im, j, a + b);
        storeCx (re, im, j + h, times (a - b, loadCx (t, t + h, j)));
    }
}

void inverse2 (float* re, float* im, std::size_t m) noexcept
{
    const std::size_t h = m / 2;
    const float* t = realTables.stage[__builtin_ctzll (m)].data() + 6 * (m / 4);

    for (std::size_t j = 0; j < h; j += 4)
    {
        const Cx a = loadCx (re, im, j), b = timesConj (loadCx (re, im, j + h), loadCx (t, t + h, j));
        storeCx (re, im, j, a + b);
        storeCx (re, im, j + h, a - b);
    }
}

//------------------------------------------------------------------------------
// The 4-point leaves: sixteen values, four groups, transposed so that each lane holds a group.
struct Quad
{
    Cx v[4];
};

inline Quad loadQuad (const float* re, const float* im) noexcept
{
    Quad q;
    for (int k = 0; k < 4; ++k)
        q.v[k] = loadCx (re, im, 4 * (std::size_t) k);

    V::transpose (q.v[0].re, q.v[1].re, q.v[2].re, q.v[3].re);
    V::transpose (q.v[0].im, q.v[1].im, q.v[2].im, q.v[3].im);
    return q;
}

inline void storeQuad (float* re, float* im, Quad q) noexcept
{
    V::transpose (q.v[0].re, q.v[1].re, q.v[2].re, q.v[3].re);
    V::transpose (q.v[0].im, q.v[1].im, q.v[2].im, q.v[3].im);

    for (int k = 0; k < 4; ++k)
        storeCx (re, im, 4 * (std::size_t) k, q.v[k]);
}

void forwardLeaves (float* re, float* im, std::size_t m) noexcept
{
    for (std::size_t b = 0; b < m; b += 16)
    {
        const Quad a = loadQuad (re + b, im + b);
        const Cx t0 = a.v[0] + a.v[2], t1 = a.v[0] - a.v[2], t2 = a.v[1] + a.v[3], t3 = timesMinusI (a.v[1] - a.v[3]);
        storeQuad (re + b, im + b, { { t0 + t2, t0 - t2, t1 + t3, t1 - t3 } });
    }
}

void inverseLeaves (float* re, float* im, std::size_t m) noexcept
{
    for (std::size_t b = 0; b < m; b += 16)
    {
        const Quad a = loadQuad (re + b, im + b);
        const Cx s0 = a.v[0] + a.v[1], s1 = a.v[0] - a.v[1], s2 = a.v[2] + a.v[3], s3 = timesI (a.v[2] - a.v[3]);
        storeQuad (re + b, im + b, { { s0 + s2, s1 + s3, s0 - s2, s1 - s3 } });
    }
}

void complexForward (float* re, float* im, std::size_t m) noexcept
{
    std::size_t s = m;

    if ((__builtin_ctzll (m) & 1) != 0)
    {
        forward2 (re, im, m);
        s = m / 2;
    }

    for (; s >= 16; s /= 4)
        forward4 (re, im, m, s);

    forwardLeaves (re, im, m);
}

void complexInverse (float* re, float* im, std::size_t m) noexcept
{
    inverseLeaves (re, im, m);

    const bool odd = (__builtin_ctzll (m) & 1) != 0;
    const std::size_t top = odd ? m / 2 : m;

    for (std::size_t s = 16; s <= top; s *= 4)
        inverse4 (re, im, m, s);

    if (odd)
        inverse2 (re, im, m);
}

//------------------------------------------------------------------------------
// The split between the complex transform of z[n] = x[2n] + i x[2n + 1] and the spectrum of x.
// Bins k and M - k share their inputs. In bit-reversed order both lie in the same block of
// positions [B, 2B) (the block of their lowest set bit), mirrored: position p pairs with 3B-1-p.
// W is vec::Scalar or the register type V; on entry (z1, z2) = Z[k], Z[M - k], on exit X[k],
// X[M - k].
template <class W, typename T = typename W::Reg>
inline void splitPair (T& z1r, T& z1i, T& z2r, T& z2i, T wr, T wi) noexcept
{
    const T half = W::broadcast (0.5f);
    const T er = W::mul (W::add (z1r, z2r), half), ei = W::mul (W::sub (z1i, z2i), half);
    const T orr = W::mul (W::add (z1i, z2i), half), oi = W::mul (W::sub (z2r, z1r), half);
    const T wor = W::sub (W::mul (wr, orr), W::mul (wi, oi)), woi = W::add (W::mul (wr, oi), W::mul (wi, orr));
    z1r = W::add (er, wor);
    z1i = W::add (ei, woi);
    z2r = W::sub (er, wor);
    z2i = W::sub (woi, ei);
}

// The inverse of splitPair, times 2.
template <class W, typename T = typename W::Reg>
inline void mergePair (T& x1r, T& x1i, T& x2r, T& x2i, T wr, T wi) noexcept
{
    const T er = W::add (x1r, x2r), ei = W::sub (x1i, x2i);
    const T ar = W::sub (x1r, x2r), ai = W::add (x1i, x2i);
    const T orr = W::add (W::mul (wr, ar), W::mul (wi, ai)), oi = W::sub (W::mul (wr, ai), W::mul (wi, ar));
    x1r = W::sub (er, oi);
    x1i = W::add (ei, orr);
    x2r = W::add (er, oi);
    x2i = W::sub (orr, ei);
}

template <bool Forward>
void pairScalar (float* re, float* im, const float* w, std::size_t m, std::size_t p, std::size_t p2) noexcept
{
    if constexpr (Forward)
        splitPair<vec::Scalar> (re[p], im[p], re[p2], im[p2], w[p], w[m + p]);
    else
        mergePair<vec::Scalar> (re[p], im[p], re[p2], im[p2], w[p], w[m + p]);
}

template <bool Forward>
void pairBlock (float* re, float* im, const float* w, std::size_t m, std::size_t b) noexcept
{
    for (std::size_t p = b; p < b + b / 2; p += 4)
    {
        const std::size_t p2 = 3 * b - 4 - p;
        Reg z1r = V::load (re + p), z1i = V::load (im + p);
        Reg z2r = V::reverse (V::load (re + p2)), z2i = V::reverse (V::load (im + p2));

        if constexpr (Forward)
            splitPair<V> (z1r, z1i, z2r, z2i, V::load (w + p), V::load (w + m + p));
        else
            mergePair<V> (z1r, z1i, z2r, z2i, V::load (w + p), V::load (w + m + p));

        V::store (re + p, z1r);
        V::store (im + p, z1i);
        V::store (re + p2, V::reverse (z2r));
        V::store (im + p2, V::reverse (z2i));
    }
}

template <bool Forward>
void pairAll (float* re, float* im, std::size_t m) noexcept
{
    const float* w = realTables.split[__builtin_ctzll (m)].data();

    pairScalar<Forward> (re, im, w, m, 2, 3);
    pairScalar<Forward> (re, im, w, m, 4, 7);
    pairScalar<Forward> (re, im, w, m, 5, 6);

    for (std::size_t b = 8; b < m; b *= 2)
        pairBlock<Forward> (re, im, w, m, b);
}
} // namespace

void realForward (float* data, std::size_t n) noexcept
{
    const std::size_t m = n / 2;
    float* re = data;
    float* im = data + m;

    complexForward (re, im, m);

    // Bin 0 and bin M, both real, share position 0; bin M/2 sits alone at position 1.
    const float r0 = re[0], i0 = im[0];
    re[0] = r0 + i0;
    im[0] = r0 - i0;
    im[1] = -im[1];

    pairAll<true> (re, im, m);
}

void realInverse (float* data, std::size_t n) noexcept
{
    const std::size_t m = n / 2;
    float* re = data;
    float* im = data + m;

    const float x0 = re[0], xm = im[0];
    re[0] = x0 + xm;
    im[0] = x0 - xm;
    re[1] = 2.0f * re[1];
    im[1] = -2.0f * im[1];

    pairAll<false> (re, im, m);
    complexInverse (re, im, m);
}

void multiplySpectra (float* dst, const float* a, const float* b, std::size_t n) noexcept
{
    const std::size_t m = n / 2;
    const float dc = a[0] * b[0], nyquist = a[m] * b[m];

    for (std::size_t p = 0; p < m; p += 4)
    {
        const Cx x = loadCx (a, a + m, p), h = loadCx (b, b + m, p);
        storeCx (dst, dst + m, p, times (x, h));
    }

    dst[0] = dc;
    dst[m] = nyquist;
}

void multiplyAddSpectra (float* dst, const float* a, const float* b, std::size_t n) noexcept
{
    const std::size_t m = n / 2;
    const float dc = dst[0] + a[0] * b[0], nyquist = dst[m] + a[m] * b[m];

    for (std::size_t p = 0; p < m; p += 4)
    {
        const Cx x = loadCx (a, a + m, p), h = loadCx (b, b + m, p);
        storeCx (dst, dst + m, p, loadCx (dst, dst + m, p) + times (x, h));
    }

    dst[0] = dc;
    dst[m] = nyquist;
}

} // namespace calvor::dsp
