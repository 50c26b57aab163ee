#include "calvor/dsp/fft.h"
#include "calvor/math.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace calvor::dsp
{

template <std::size_t N>
Twiddles<N>::Twiddles() noexcept
{
    const double pi = 3.14159265358979323846;
    const double s = std::sin (pi / (double) N);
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
