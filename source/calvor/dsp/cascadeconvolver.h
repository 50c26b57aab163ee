#pragma once

#include "calvor/dsp/alignedbuffer.h"
#include "calvor/dsp/fft.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace calvor::dsp
{

/**
    Direct-form section of the zero-latency head: taps 0 to Taps - 1, one dot product per sample
    over the owner's input ring (written backwards, so the newest input comes first).
*/
template <std::size_t Taps>
class FIR
{
public:
    /** Points at tap 0 and at the ring. The owner's thread. */
    void prepare (const float* taps, float* ring, std::uint64_t ringSize) noexcept
    {
        ir = taps;
        history = ring;
        size = ringSize;
        reset();
    }

    void reset() noexcept
    {
        readIndex = size - 1;
    }

    /** The output for the input just written at the ring's newest position. Audio thread. */
    float tick() noexcept
    {
        float y = 0.0f;

        if (readIndex + Taps <= size)
        {
            y = simd::mul_reduce_unaligned (ir, history + readIndex, Taps);
        }
        else
        {
            for (std::size_t k = 0; k < Taps; ++k)
                y += ir[k] * history[(readIndex + k) & (size - 1)];
        }

        readIndex = (readIndex - 1) & (size - 1);
        return y;
    }

private:
    const float* ir = nullptr;
    float* history = nullptr;
    std::uint64_t size = 0;
    std::uint64_t readIndex = 0;
};

/**
    One FFT stage of the head, block size N: taps N to 2N - 1. It collects N inputs, convolves
    them with its taps by transforms of 2N points at the end of the block and plays the result
    during the next N samples, so its block latency is exactly the offset of its first tap.
*/
template <std::size_t N>
class FFT
{
public:
    FFT()
        : work (4 * N),
          irSpectrum (4 * N),
          overlap (N)
    { }

    /** Points at tap N of the channel's taps (tap 0 given). The owner's thread. */
    void prepare (const float* taps) noexcept
    {
        ir = taps + N;
    }

    /** Forgets the signal and the taps' spectrum, which is made again from the taps at the end
        of the next block. The owner's thread. */
    void reset() noexcept
    {
        work.clear();
        irSpectrum.clear();
        overlap.clear();
        irReady = false;
    }

    /** Returns the stage's output at block position pos and stores the input x there.
        Audio thread. */
    float exchange (std::size_t pos, float x) noexcept
    {
        float* value = work.data() + 2 * pos;
        const float y = value[0];
        value[0] = x;
        value[1] = 0.0f;
        return y;
    }

    /** The end of a block: convolves the block's N inputs with the taps. Audio thread. */
    void convolve() noexcept
    {
        constexpr std::size_t points = 2 * N;
        float* w = work.data();

        if (! irReady)
        {
            float* h = irSpectrum.data();
            for (std::size_t k = 0; k < N; ++k)
                h[2 * k] = ir[k];

            GFFT<points, float>::fft_real_padded (h);
            irReady = true;
        }

        std::fill (w + 2 * N, w + 4 * N, 0.0f);
        GFFT<points, float>::fft_real_padded (w);
        simd::complex_mul_conj (w, w, irSpectrum.data(), 2 * points);
        bitReverse (w, points);
        DanielsonLanczos<points, float>::apply (w);

        constexpr float scale = 1.0f / (float) points;
        float* o = overlap.data();

        for (std::size_t i = 0; i < N; ++i)
        {
            w[2 * i] = (w[2 * i] + o[i]) * scale;
            o[i] = w[2 * (N + i)];
        }
    }

private:
    const float* ir = nullptr;
    AlignedBuffer work;
    AlignedBuffer irSpectrum;
    bool irReady = false;
    AlignedBuffer overlap;
};

/** The end of the chain of stages. */
struct ConvEnd
{
    void prepare (const float*) noexcept { }
    void reset() noexcept { }
    float tick (float) noexcept { return 0.0f; }
};

/** The stages from block size N to Last, each twice the one before. */
template <std::size_t N, std::size_t Last>
class Conv
{
public:
    void prepare (const float* taps) noexcept
    {
        stage.prepare (taps);
        rest.prepare (taps);
    }

    void reset() noexcept
    {
        stage.reset();
        pos = 0;
        rest.reset();
    }

    /** One sample for this stage and all later ones; the sum of their outputs. Audio thread. */
    float tick (float x) noexcept
    {
        const float v = stage.exchange (pos, x);

        if (++pos == N)
        {
            pos = 0;
            stage.convolve();
        }

        return v + rest.tick (x);
    }

private:
    using Rest = std::conditional_t<(N < Last), Conv<2 * N, Last>, ConvEnd>;

    FFT<N> stage;
    std::size_t pos = 0;
    Rest rest;
};

/**
    Zero-latency convolution of one channel with the first 4096 taps of an impulse response:
    taps 0 to 31 in direct form, taps 32 to 4095 in FFT stages of block sizes 32 to 2048.

    The taps and the 4096-float input ring belong to the owner, which keeps them alive and
    clears the ring whenever it resets the head. One thread at a time: the audio thread, or
    the thread preparing the reverb. Allocates only when constructed.
*/
class CascadeConvolver
{
public:
    static constexpr std::size_t directTaps = 32;
    static constexpr std::size_t length = 4096;

    /** Points the sections at the channel's taps (4096 of them) and at the ring of ringSize
        floats (a power of two, at least 4096), and aligns the positions. The owner's thread. */
    void prepare (const float* taps, float* ring, std::uint64_t ringSize) noexcept;

    /** Aligns the positions again and forgets the signal and the taps' spectra, which are
        recomputed from the taps as they are then. The owner's thread. */
    void reset() noexcept;

    /** Stores x and returns the head's output for it. Audio thread. */
    float tick (float x) noexcept
    {
        writeIndex = (writeIndex - 1) & (size - 1);
        history[writeIndex] = x;
        return fir.tick() + stages.tick (x);
    }

private:
    FIR<directTaps> fir;
    Conv<32, 2048> stages;
    const float* ir = nullptr;
    float* history = nullptr;
    std::uint64_t writeIndex = 0;
    std::uint64_t size = 0;
};

} // namespace calvor::dsp
