/*
 * Implements the stereo reverb behind a pointer to Impl, which owns the worker thread, the
 * smoothed mix gains, a head convolver and a partitioned tail per channel, and the two buffers the
 * heads read. init sizes the tails to the requested length rounded up to whole partitions and
 * points the heads through reset. setIR calls init when the reverb is idle, then repoints the
 * heads and feeds the tails every tap from its start offset up to capacity. process ticks the tail
 * and head of each channel once per sample and mixes them with the input under the dry and wet
 * gains.
 */
#include "calvor/dsp/convolver.h"

#include "calvor/audioparam.h"
#include "calvor/dsp/cascadeconvolver.h"
#include "calvor/dsp/partitionedconvolver.h"
#include "calvor/worker.h"

#include <algorithm>
#include <atomic>

namespace calvor::dsp
{

struct Convolver::Impl
{
    using Tail = EquallyPartitionedConvolver<4096>;
    static constexpr std::size_t partition = Tail::partitionSize;
    static constexpr int ringSize = (int) CascadeConvolver::length;

    // Dry 0, wet 1 and gain 1 are set immediately, so a new reverb starts fully wet with no
    // smoothing under way.
    Impl()
    {
        const char* names[] = { "dry", "wet", "gain" };
        const float values[] = { 0.0f, 1.0f, 1.0f };

        for (int i = 0; i < 3; ++i)
        {
            mixParameters[i].name = names[i];
            mixParameters[i].setValue (values[i], true);
        }

        history.clear();
        ir.clear();
        worker.start();
    }

    // The body runs before any member is destroyed, so the worker thread is stopped while the
    // tails still exist.
    ~Impl()
    {
        worker.stop();
    }

    void init()
    {
        const auto requested = (std::size_t) length.load();
        // Rounds the requested length up to whole partitions, at least one: with a partition of
        // 4096, 10000 samples give n = 3 and capacity 12288, and 0 gives n = 1 and capacity 4096.
        const std::size_t n = requested < partition ? 1 : (requested + partition - 1) / partition;
        capacity = n * partition;

        // Where the heavy block ends fall, counted in 64-sample host blocks: each head ends one
        // stage of 128 samples or more per block, the largest (2048) every 32nd block; the right
        // head runs one block behind the left, so that every block pairs one head's larger stage
        // with the other's 128-sample stage. The tails' boundaries, each every 64th block and
        // apart from each other, fall on blocks where the larger stage is a 256-sample one.
        headL.setPhase (0);
        headR.setPhase ((std::size_t) ringSize - 64);
        tailL.setPhase (partition - 128);
        tailR.setPhase (partition / 2 - 128);

        tailL.resize (n);
        tailR.resize (n);

        nonRealtime = false;
        tailL.setWorker (&worker);
        tailR.setWorker (&worker);

        // Shrinks ir back to the head's length without keeping its contents; reset then clears it
        // and points the heads at the storage as it now stands.
        ir.setSize (2, ringSize, false, false, true);
        active = true;
        reset();
    }

    void pointHeads()
    {
        // The heads keep raw pointers into ir and history, so this has to follow any setSize of
        // either buffer.
        headL.prepare (ir.getReadPointer (0), history.getWritePointer (0), (std::uint64_t) ringSize);
        headR.prepare (ir.getReadPointer (1), history.getWritePointer (1), (std::uint64_t) ringSize);
        headL.reset();
        headR.reset();
    }

    void reset()
    {
        ir.clear();
        history.clear();
        pointHeads();
        tailL.reset();
        tailR.reset();
    }

    void setIR (const juce::AudioBuffer<float>& source)
    {
        if (! active)
            init();

        // Always two channels of at least the head's length: the heads read taps 0 to 4095 of
        // channels 0 and 1 directly.
        const int sourceChannels = source.getNumChannels();
        // A source with no channels counts as empty and leaves a silent response.
        const int sourceLength = sourceChannels > 0 ? source.getNumSamples() : 0;
        const int irLength = std::max (sourceLength, ringSize);
        ir.setSize (2, irLength, false, false, true);
        ir.clear();

        // Reading channel min (ch, sourceChannels - 1) lets a one-channel source feed both sides;
        // samples from sourceLength up to irLength stay zero from the clear above.
        for (int ch = 0; ch < 2 && sourceLength > 0; ++ch)
            ir.copyFrom (ch, 0, source, std::min (ch, sourceChannels - 1), 0, sourceLength);

        // Resetting the tails first retires their jobs.
        history.clear();
        pointHeads();
        tailL.reset();
        tailR.reset();

        // In zero-delay mode the heads cover the first partition, so the tail starts at tap
        // partition: with capacity 12288 and partition 4096 the tail gets taps 4096 to 12287. Taps
        // at or past capacity are dropped, and taps past irLength go in as zeros.
        const std::size_t start = zeroDelay ? partition : 0;
        const float* left = ir.getReadPointer (0);
        const float* right = ir.getReadPointer (1);

        for (std::size_t j = start; j < capacity; ++j)
        {
            const bool inside = j < (std::size_t) irLength;
            tailL.appendIR (inside ? left[j] : 0.0f);
            tailR.appendIR (inside ? right[j] : 0.0f);
        }

        active = true;
    }

    void setNonRealtime (bool shouldBeNonRealtime)
    {
        // An unchanged mode returns here, so the tails' workers are not set again.
        if (shouldBeNonRealtime == nonRealtime)
            return;

        nonRealtime = shouldBeNonRealtime;
        // A null worker makes the tails sum their far partitions on the calling thread.
        Worker* target = nonRealtime ? nullptr : &worker;
        tailL.setWorker (target);
        tailR.setWorker (target);
    }

    void process (const float* inL, const float* inR, float* outL, float* outR, std::size_t numSamples) noexcept
    {
        // An idle reverb leaves the outputs as they are rather than silencing them.
        if (! active)
            return;

        auto& dryGain = mixParameters[0];
        auto& wetGain = mixParameters[1];

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            // Both inputs are read into locals before either output is written, which is what lets
            // the outputs be the inputs.
            const float l = inL[i];
            const float r = inR[i];
            float wetL, wetR;

            if (zeroDelay)
            {
                const float tl = tailL.tick (l);
                const float hl = headL.tick (l);
                const float tr = tailR.tick (r);
                const float hr = headR.tick (r);
                wetL = hl + tl;
                wetR = hr + tr;
            }
            else
            {
                wetL = tailL.tick (l);
                wetR = tailR.tick (r);
            }

            // Both gains advance one smoothing step per sample in either mode.
            const float dry = dryGain.nextValue();
            const float wet = wetGain.nextValue();
            outL[i] = wet * wetL + dry * l;
            outR[i] = wet * wetR + dry * r;
        }
    }

    AudioParameterPool mixParameters { 3 };
    Worker worker;
    // Atomic so that length() may read it while another thread configures the reverb.
    std::atomic<int> length { 0 };
    bool active = false;
    CascadeConvolver headL, headR;
    bool zeroDelay = true;
    Tail tailL, tailR;
    juce::AudioBuffer<float> history { 2, ringSize };
    juce::AudioBuffer<float> ir { 2, ringSize };
    std::size_t capacity = 0;
    bool nonRealtime = false;
};

Convolver::Convolver()
    : impl (std::make_unique<Impl>())
{
}

Convolver::~Convolver() = default;

void Convolver::setLength (int samples)
{
    // Negative counts are stored as 0; the value takes effect only when init reads it.
    impl->length.store (std::max (samples, 0));
}

int Convolver::length() const noexcept
{
    return impl->length.load();
}

void Convolver::prepareToPlay (float, std::size_t)
{
    impl->init();
}

void Convolver::setZeroDelay (bool shouldBeZeroDelay) noexcept
{
    impl->zeroDelay = shouldBeZeroDelay;
}

bool Convolver::zeroDelay() const noexcept
{
    return impl->zeroDelay;
}

void Convolver::setIR (const juce::AudioBuffer<float>& ir)
{
    impl->setIR (ir);
}

void Convolver::reset()
{
    // Before the first init the heads were never pointed, so an idle reverb is left as it is.
    if (impl->active)
        impl->reset();
}

void Convolver::setDryWet (float dry, float wet, bool immediate) noexcept
{
    impl->mixParameters[0].setValue (dry, immediate);
    impl->mixParameters[1].setValue (wet, immediate);
}

void Convolver::copyDryWetFrom (const Convolver& other) noexcept
{
    // Copies only the dry and wet gains, field by field, so nothing is allocated; index 2 keeps
    // its own value.
    for (int i : { 0, 1 })
    {
        auto& to = impl->mixParameters[i];
        const auto& from = other.impl->mixParameters[i];
        to.value = from.value;
        to.min = from.min;
        to.max = from.max;
        to.target = from.target;
        to.smoothing = from.smoothing;
        to.smoothingActive = from.smoothingActive;
    }
}

bool Convolver::isAudible() const noexcept
{
    const auto& wet = impl->mixParameters[1];
    // A positive target, or a gain still smoothing down from above 0, counts as audible.
    return wet.target > 0.0f || wet.value > 0.0f;
}

void Convolver::setNonRealtime (bool nonRealtime)
{
    impl->setNonRealtime (nonRealtime);
}

void Convolver::process (const float* inL, const float* inR, float* outL, float* outR, std::size_t numSamples) noexcept
{
    impl->process (inL, inR, outL, outR, numSamples);
}

} // namespace calvor::dsp
