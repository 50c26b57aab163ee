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
    them with its taps by real transforms of 2N points at the end of the block and plays the
    result during the next N samples, so its block latency is exactly the offset of its first tap.
    Inputs, outputs and the overlap are kept in the transform's time layout (even samples, then
    odd ones), so that they need no reordering.
*/
template <std::size_t N>
class FFT
{
public:
    using Transform = RealFFT<2 * N>;

    FFT()
        : work (2 * N),
          irSpectrum (2 * N),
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
        float* value = work.data() + Transform::timeIndex (pos);
        const float y = *value;
        *value = x;
        return y;
    }

    /** The end of a block: convolves the block's N inputs with the taps. Audio thread. */
    void convolve() noexcept
    {
        if (! irReady)
            transformTaps();

        // Samples N to 2N - 1 of the transform are the zero padding: the upper halves of the
        // even and of the odd samples.
        float* w = work.data();
        std::fill (w + N / 2, w + N, 0.0f);
        std::fill (w + N + N / 2, w + 2 * N, 0.0f);

        Transform::forward (w);
        multiplySpectra (w, w, irSpectrum.data(), 2 * N);
        Transform::inverse (w);

        // The first N samples, with the previous block's tail, are the next block's output; the
        // last N are the tail for the block after it.
        float* o = overlap.data();

        for (std::size_t half : { std::size_t (0), N })
            for (std::size_t i = 0; i < N / 2; ++i)
            {
                w[half + i] += o[half / 2 + i];
                o[half / 2 + i] = w[half + N / 2 + i];
            }
    }

private:
    // The inverse transform's gain of 2N is taken out of the taps' spectrum.
    void transformTaps() noexcept
    {
        constexpr float scale = 1.0f / (float) (2 * N);
        float* h = irSpectrum.data();
        std::fill (h, h + 2 * N, 0.0f);

        for (std::size_t k = 0; k < N; ++k)
            h[Transform::timeIndex (k)] = ir[k] * scale;

        Transform::forward (h);
        irReady = true;
    }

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
    void reset (std::size_t) noexcept { }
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

    /** Forgets the signal and starts as if `phase` silent samples had come before. Stage N ends
        its blocks N/2 samples apart from the multiples of N (the last stage on them), so that no
        two stages end a block on the same sample: a block of 64 samples then carries one of
        the stages from 128 on at most, instead of all of them every 2048 samples. */
    void reset (std::size_t phase) noexcept
    {
        constexpr std::size_t offset = N < Last ? N / 2 : 0;
        stage.reset();
        pos = (phase + N - offset) % N;
        rest.reset (phase);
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

    /** Where the stages' blocks fall after a reset, as if that many silent samples had come
        before; the output is the same but for round-off. It lets a second head end its blocks on
        other samples than the first. Takes effect at the next reset. The owner's thread. */
    void setPhase (std::size_t samples) noexcept { phase = samples; }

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
    std::size_t phase = 0;
};

} // namespace calvor::dsp
