#include "calvor/dsp/fft.h"

#include <cmath>
#include <utility>

namespace calvor::dsp
{

template <std::size_t N>
Twiddles<N>::Twiddles() noexcept
{
    const double pi = 3.14159265358979323846;
    const double s = std::sin (pi / (double) N);
    const auto alpha = (float) (-2.0 * s * s);
    const auto beta = (float) -std::sin (2.0 * pi / (double) N);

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
    // Advances r to the next index in bit-reversed counting over log2 (n) bits.
    inline std::size_t nextReversed (std::size_t r, std::size_t n) noexcept
    {
        std::size_t bit = n >> 1;

        while ((r & bit) != 0)
        {
            r ^= bit;
            bit >>= 1;
        }

        return r | bit;
    }
} // namespace

void bitReverse (float* data, std::size_t n) noexcept
{
    std::size_t r = 0;

    for (std::size_t j = 0; j < n; ++j)
    {
        if (j < r)
        {
            std::swap (data[2 * j], data[2 * r]);
            std::swap (data[2 * j + 1], data[2 * r + 1]);
        }

        r = nextReversed (r, n);
    }
}

void bitReverseRealPadded (float* data, std::size_t n) noexcept
{
    std::size_t r = 0;

    for (std::size_t j = 0; j < n / 2; ++j)
    {
        if (j < r)
            std::swap (data[2 * j], data[2 * r]);

        r = nextReversed (r, n);
    }
}

} // namespace calvor::dsp
