#pragma once

#include "calvor/dsp/alignedbuffer.h"
#include "calvor/worker.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace calvor::dsp
{

/**
    Uniformly partitioned overlap-add convolution of one channel, with a latency of exactly
    PartitionSize samples: impulse-response sample m acts on the input PartitionSize + m samples
    back.

    At every partition boundary the calling thread transforms the period's inputs and makes the
    output of the next period from the spectrum sum of all partitions. The products of the first
    `lookahead` partitions are made there; the sum of the others only needs inputs that were
    complete `lookahead` periods earlier, so it is posted to the worker thread then, as one job,
    and collected at the boundary where it is due, lookahead periods later. A host renders a
    whole block at once and then leaves the block's time to the other threads, so a job posted
    in one block and due in a later one gets at least the block's time: with a lookahead of two
    periods every job gets at least one whole partition period of real time for host blocks of
    up to two partitions (8192 samples). A job that is not finished when due is made at the
    boundary instead (and its late result is dropped), so the output is always that of inline
    computation; with no worker everything is made inline, for rendering offline.

    A job reads input spectra only while the boundary keeps them: the boundary never refills a
    slot that a late job is still reading (it takes a spare slot then), and a late job that finds
    its slot refilled gives up.

    Everything but the jobs runs on one thread at a time (the audio thread, or the thread that
    prepares the reverb). resize() allocates; nothing else does.
*/
template <std::size_t PartitionSize>
class EquallyPartitionedConvolver
{
public:
    static constexpr std::size_t partitionSize = PartitionSize;
    static constexpr std::size_t lookahead = 2;

    /** Floats of a spectrum of 2 * partitionSize real points, in RealFFT's layout; it is also
        the stride between the stored spectra. */
    static constexpr std::size_t spectrumFloats = 2 * PartitionSize;

    /** No partitions: tick() returns 0 until resize(). Any thread. */
    EquallyPartitionedConvolver();

    /** Retires the jobs (the worker must still exist). The owner's thread. */
    ~EquallyPartitionedConvolver();

    /** Where jobs go; null computes everything inline. A change first retires the jobs posted
        to the previous worker. Owner's thread (the audio thread while rendering). */
    void setWorker (Worker* newWorker);
    Worker* getWorker() const noexcept { return worker; }

    /** numPartitions partitions, then reset(). Retires the jobs first. Allocates. Owner's
        thread (the thread that configures the reverb). */
    void resize (std::size_t numPartitions);

    std::size_t partitions() const noexcept { return numPartitions; }

    /** Where in its first period the convolver starts after a reset (0 to partitionSize - 1),
        as if that many silent samples had come before. It moves the partition boundaries, where
        the heavy work is, against those of other blocks; the latency stays partitionSize.
        Takes effect at the next reset. Owner's thread. */
    void setPhase (std::size_t samples) noexcept { phase = samples % partitionSize; }

    /** Clears the signal and the loaded impulse response. Retires the jobs first. Owner's
        thread. */
    void reset();

    /** Drops the jobs not yet run and waits for one under way: afterwards no job reads or
        writes this convolver's buffers. Owner's thread; may block for one job. */
    void retire();

    /** Appends the next impulse-response sample; every partitionSize samples complete one
        partition, whose spectrum is made here. Samples beyond the last partition are ignored.
        Between reset() and the next tick(), owner's thread. */
    void appendIR (float sample) noexcept;

    /** How many sums posted to the worker were not ready when due and were made at the
        boundary instead, since construction. Owner's thread; for diagnostics. */
    std::size_t getLateJobCount() const noexcept { return lateJobs; }

    /** Returns the output for this sample and stores the input x. Audio thread. */
    float tick (float x) noexcept
    {
        if (numPartitions == 0)
            return 0.0f;

        // The period's inputs and outputs are kept in the transform's time layout.
        const std::size_t at = (inputPos & 1) * (partitionSize / 2) + (inputPos >> 1);
        const float y = out[at];
        staging[at] = x;

        if (++inputPos == partitionSize)
        {
            inputPos = 0;
            inputFft();
        }

        return y;
    }

private:
    static constexpr std::uint32_t noSlot = 0xffffffffu;
    static constexpr std::uint64_t noPeriod = ~std::uint64_t (0);

    /** The sum over the partitions from `lookahead` on, for the boundary of one period. */
    struct Job final : Worker::Job
    {
        enum : int
        {
            idle,
            posted,
            running,
            done
        };

        void run() override;

        EquallyPartitionedConvolver* owner = nullptr;
        AlignedBuffer sum { spectrumFloats };
        std::uint64_t period = 0;
        bool hasTerms = false;
        std::atomic<int> state { idle };
        std::atomic<std::uint32_t> cursor { noSlot };
    };

    enum class Terms
    {
        none,
        some,
        abandoned
    };

    void inputFft() noexcept;
    void storeInputSpectrum (std::uint64_t period) noexcept;
    void collect (bool any) noexcept;
    bool isPinned (std::uint32_t slot) const noexcept;
    Terms sumTerms (std::uint64_t period, std::size_t from, std::size_t to, float* dst,
        std::atomic<std::uint32_t>* cursor) const noexcept;

    std::size_t numPartitions = 0;
    AlignedBuffer irSpectra;
    std::vector<unsigned char> hasIR;
    std::size_t irLoadPos = 0;
    std::size_t irLoadPartition = 0;

    AlignedBuffer inputSpectra;
    std::unique_ptr<std::atomic<std::uint64_t>[]> slotPeriod;
    std::unique_ptr<std::atomic<std::uint32_t>[]> periodSlot;
    std::uint32_t spare = 0;
    std::uint64_t period = 0;
    std::uint64_t firstPeriod = 0;

    AlignedBuffer staging { partitionSize };
    std::size_t phase = 0;
    std::size_t inputPos = 0;
    AlignedBuffer out { partitionSize };
    AlignedBuffer overlap { partitionSize };
    AlignedBuffer transform { spectrumFloats };
    AlignedBuffer acc { spectrumFloats };
    AlignedBuffer late { spectrumFloats };

    Worker* worker = nullptr;
    std::array<Job, lookahead> jobs;
    std::size_t lateJobs = 0;
};

extern template class EquallyPartitionedConvolver<4096>;

} // namespace calvor::dsp
