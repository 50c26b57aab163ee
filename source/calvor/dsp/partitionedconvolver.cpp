#include "calvor/dsp/partitionedconvolver.h"

#include "calvor/dsp/fft.h"
#include "calvor/simd.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstring>

namespace calvor::dsp
{

namespace
{
/** dst = x * h when first, else dst += x * h, over two spectra of n floats. */
void accumulate (float* dst, const float* x, const float* h, std::size_t n, bool first) noexcept
{
    if (first)
        multiplySpectra (dst, x, h, n);
    else
        multiplyAddSpectra (dst, x, h, n);
}

/** Copies the first n / 2 samples of a 2n-point transform's time layout from src (n floats,
    even samples then odd ones) and clears the padding after them. */
void loadPadded (float* dst, const float* src, std::size_t n) noexcept
{
    std::memcpy (dst, src, n / 2 * sizeof (float));
    std::fill (dst + n / 2, dst + n, 0.0f);
    std::memcpy (dst + n, src + n / 2, n / 2 * sizeof (float));
    std::fill (dst + n + n / 2, dst + 2 * n, 0.0f);
}
} // namespace

template <std::size_t P>
EquallyPartitionedConvolver<P>::EquallyPartitionedConvolver()
{
    for (auto& job : jobs)
        job.owner = this;
}

template <std::size_t P>
EquallyPartitionedConvolver<P>::~EquallyPartitionedConvolver()
{
    retire();
}

template <std::size_t P>
void EquallyPartitionedConvolver<P>::setWorker (Worker* newWorker)
{
    if (newWorker == worker)
        return;

    retire();
    worker = newWorker;
}

template <std::size_t P>
void EquallyPartitionedConvolver<P>::retire()
{
    if (worker != nullptr)
        worker->purge();

    for (auto& job : jobs)
    {
        job.state.store (Job::idle);
        job.cursor.store (noSlot);
    }
}

template <std::size_t P>
void EquallyPartitionedConvolver<P>::resize (std::size_t n)
{
    retire();

    irSpectra.allocate (n * spectrumFloats);
    inputSpectra.allocate ((n + 1) * spectrumFloats);
    hasIR.assign (n, 0);

    if (n != numPartitions)
    {
        slotPeriod.reset (n > 0 ? new std::atomic<std::uint64_t>[n + 1] : nullptr);
        periodSlot.reset (n > 0 ? new std::atomic<std::uint32_t>[n] : nullptr);
        numPartitions = n;
    }

    reset();
}

template <std::size_t P>
void EquallyPartitionedConvolver<P>::reset()
{
    retire();

    const std::size_t n = numPartitions;
    irSpectra.clear();
    inputSpectra.clear();
    std::fill (hasIR.begin(), hasIR.end(), (unsigned char) 0);
    irLoadPos = 0;
    irLoadPartition = 0;
    transform.clear();

    // Periods are counted from n on, so that the n periods before the reset (all silent) have
    // numbers too; slot s starts with the silent period s, slot n is the spare.
    for (std::size_t s = 0; s < n; ++s)
    {
        slotPeriod[s].store (s);
        periodSlot[s].store ((std::uint32_t) s);
    }

    if (n > 0)
        slotPeriod[n].store (noPeriod);

    spare = (std::uint32_t) n;
    period = n;
    firstPeriod = n;

    staging.clear();
    inputPos = phase;
    out.clear();
    overlap.clear();
}

template <std::size_t P>
void EquallyPartitionedConvolver<P>::appendIR (float sample) noexcept
{
    if (irLoadPartition >= numPartitions)
        return;

    // The inverse transform's gain of 2P is taken out of the partitions' spectra.
    float* spectrum = transform.data();
    spectrum[RealFFT<2 * P>::timeIndex (irLoadPos)] = sample * (1.0f / (float) (2 * P));

    if (++irLoadPos == P)
    {
        RealFFT<2 * P>::forward (spectrum);
        std::memcpy (irSpectra.data() + irLoadPartition * spectrumFloats, spectrum, spectrumFloats * sizeof (float));
        transform.clear();
        hasIR[irLoadPartition] = 1;
        irLoadPos = 0;
        ++irLoadPartition;
    }
}

template <std::size_t P>
bool EquallyPartitionedConvolver<P>::isPinned (std::uint32_t slot) const noexcept
{
    for (const auto& job : jobs)
        if (job.cursor.load() == slot)
            return true;

    return false;
}

template <std::size_t P>
void EquallyPartitionedConvolver<P>::storeInputSpectrum (std::uint64_t q) noexcept
{
    const std::size_t n = numPartitions;

    // The slot of period q - n is needed no more, unless a late job is still reading it. The
    // slot is marked invalid before the readers are checked and a job marks the slot it reads
    // before checking that it is still valid, so one of the two sides always sees the other.
    const std::uint32_t victim = periodSlot[q % n].load (std::memory_order_relaxed);
    slotPeriod[victim].store (noPeriod);

    std::uint32_t target = victim;

    if (isPinned (victim))
    {
        target = spare;
        spare = victim;
    }

    float* spectrum = inputSpectra.data() + target * spectrumFloats;
    loadPadded (spectrum, staging.data(), P);
    RealFFT<2 * P>::forward (spectrum);

    slotPeriod[target].store (q, std::memory_order_release);
    periodSlot[q % n].store (target, std::memory_order_release);
}

template <std::size_t P>
typename EquallyPartitionedConvolver<P>::Terms
EquallyPartitionedConvolver<P>::sumTerms (std::uint64_t q, std::size_t from, std::size_t to, float* dst,
    std::atomic<std::uint32_t>* cursor) const noexcept
{
    // Output period q + 1 takes partition j times the input of period q - j. The oldest inputs
    // come first, so a late job lets go of the slot that is refilled next as early as it can.
    const std::size_t n = numPartitions;
    bool any = false;

    for (std::size_t j = to; j-- > from;)
    {
        const std::uint64_t p = q - j;

        if (p < firstPeriod || hasIR[j] == 0)
            continue;

        const std::uint32_t slot = periodSlot[p % n].load (std::memory_order_acquire);

        if (cursor != nullptr)
        {
            cursor->store (slot);

            if (slotPeriod[slot].load() != p)
            {
                cursor->store (noSlot);
                return Terms::abandoned;
            }
        }

        accumulate (dst, inputSpectra.data() + slot * spectrumFloats, irSpectra.data() + j * spectrumFloats, spectrumFloats, ! any);
        any = true;
    }

    if (cursor != nullptr)
        cursor->store (noSlot);

    return any ? Terms::some : Terms::none;
}

template <std::size_t P>
void EquallyPartitionedConvolver<P>::Job::run()
{
    int expected = posted;

    if (! state.compare_exchange_strong (expected, running))
        return;

    const juce::ScopedNoDenormals noDenormals;

    const auto terms = owner->sumTerms (period, lookahead, owner->numPartitions, sum.data(), &cursor);
    hasTerms = terms == Terms::some;
    state.store (terms == Terms::abandoned ? idle : done);
}

template <std::size_t P>
void EquallyPartitionedConvolver<P>::inputFft() noexcept
{
    const std::size_t n = numPartitions;
    const std::uint64_t q = period;

    // The worker thread computes with denormals flushed; so does this, for the same figures.
    const juce::ScopedNoDenormals noDenormals;
    storeInputSpectrum (q);

    // The far partitions: the job's sum when it is finished in time, else made here.
    Job& job = jobs[q % lookahead];
    const float* far = nullptr;
    int state = job.state.load();

    if (state == Job::done && job.period == q)
    {
        if (job.hasTerms)
            far = job.sum.data();

        job.state.store (Job::idle);
    }
    else
    {
        if (state != Job::idle)
            ++lateJobs;

        if (state == Job::posted)
            job.state.compare_exchange_strong (state, Job::idle);

        if (sumTerms (q, lookahead, n, late.data(), nullptr) == Terms::some)
            far = late.data();
    }

    // The near partitions, and the whole sum.
    bool any = sumTerms (q, 0, std::min (lookahead, n), acc.data(), nullptr) == Terms::some;

    if (far != nullptr)
    {
        if (any)
            simd::add (acc.data(), far, spectrumFloats);
        else
            std::memcpy (acc.data(), far, spectrumFloats * sizeof (float));

        any = true;
    }

    collect (any);

    // The job due `lookahead` boundaries from now: all its inputs are known.
    if (worker != nullptr && n > lookahead)
    {
        state = job.state.load();

        if (state == Job::idle || state == Job::done)
        {
            job.period = q + lookahead;
            job.state.store (Job::posted);
            worker->addJob (&job); // a full ring leaves it posted; its boundary then makes it
        }
    }

    period = q + 1;
}

template <std::size_t P>
void EquallyPartitionedConvolver<P>::collect (bool any) noexcept
{
    float* o = out.data();
    float* ov = overlap.data();

    if (! any)
    {
        std::memcpy (o, ov, P * sizeof (float));
        overlap.clear();
        return;
    }

    // The first P samples of the inverse, with the previous period's tail, are the next
    // period's output; the last P are the tail for the period after it. All three buffers are
    // in the transform's time layout: even samples, then odd ones.
    float* a = acc.data();
    RealFFT<2 * P>::inverse (a);

    for (std::size_t half : { std::size_t (0), P })
        for (std::size_t i = 0; i < P / 2; ++i)
        {
            o[half / 2 + i] = a[half + i] + ov[half / 2 + i];
            ov[half / 2 + i] = a[half + P / 2 + i];
        }
}

template class EquallyPartitionedConvolver<4096>;

} // namespace calvor::dsp
