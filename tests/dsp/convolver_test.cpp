#include "calvor/dsp/cascadeconvolver.h"
#include "calvor/dsp/convolver.h"
#include "calvor/dsp/partitionedconvolver.h"
#include "calvor/sema.h"
#include "calvor/worker.h"

#include "support/alloccounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

using calvor::Semaphore;
using calvor::Worker;
using calvor::dsp::CascadeConvolver;
using calvor::dsp::Convolver;

namespace
{

using Tail = calvor::dsp::EquallyPartitionedConvolver<4096>;

// Round-off of a single-precision transform pair of up to 8192 points, on signals of size 1.
constexpr float roundOff = 1.0e-5f;

std::vector<float> noise (std::size_t n, unsigned seed, float level = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    std::vector<float> v (n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

// y[t] = sum over k of h[k] x[t - k - delay], in double, for t from `from` on (0 before).
std::vector<double> directConvolution (const std::vector<float>& x, const std::vector<float>& h, std::size_t delay = 0,
    std::size_t from = 0)
{
    std::vector<double> y (x.size(), 0.0);
    for (std::size_t t = std::max (delay, from); t < x.size(); ++t)
    {
        double sum = 0.0;
        const std::size_t last = std::min (h.size(), t - delay + 1);
        for (std::size_t k = 0; k < last; ++k)
            sum += (double) h[k] * (double) x[t - delay - k];
        y[t] = sum;
    }
    return y;
}

// Largest error relative to the largest expected value from sample `from` on, in dB.
double errorDb (const std::vector<float>& actual, const std::vector<double>& expected, std::size_t from = 0)
{
    double err = 0.0, peak = 0.0;
    for (std::size_t i = from; i < expected.size(); ++i)
    {
        err = std::max (err, std::abs ((double) actual[i] - expected[i]));
        peak = std::max (peak, std::abs (expected[i]));
    }
    return 20.0 * std::log10 (err / peak + 1.0e-30);
}

void expectDelayed (const std::vector<float>& in, const std::vector<float>& out, std::size_t delay, float tolerance)
{
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const float expected = i >= delay ? in[i - delay] : 0.0f;
        if (tolerance == 0.0f)
            ASSERT_EQ (out[i], expected) << "sample " << i << ", delay " << delay;
        else
            ASSERT_NEAR (out[i], expected, tolerance) << "sample " << i << ", delay " << delay;
    }
}

// Lets the worker finish everything posted so far: jobs run in posting order.
void letWorkerCatchUp (Worker& worker)
{
    struct Marker final : Worker::Job
    {
        void run() override { done.notify(); }
        Semaphore done;
    } marker;

    while (! worker.addJob (&marker))
        std::this_thread::yield();
    marker.done.wait();
}

juce::AudioBuffer<float> impulseResponse (int channels, int length, unsigned seed)
{
    juce::AudioBuffer<float> ir (channels, length);
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto n = noise ((std::size_t) length, seed + (unsigned) ch);
        for (int i = 0; i < length; ++i)
            ir.setSample (ch, i, n[(std::size_t) i] * std::exp (-3.0f * (float) i / (float) length));
    }
    return ir;
}

juce::AudioBuffer<float> delta (int length, int at)
{
    juce::AudioBuffer<float> ir (2, length);
    ir.clear();
    ir.setSample (0, at, 1.0f);
    ir.setSample (1, at, 1.0f);
    return ir;
}

struct Stereo
{
    std::vector<float> left, right;
};

// Runs the reverb over the inputs in host blocks of the given size; optionally lets the worker
// catch up after each block, as a host that renders in real time does.
Stereo render (Convolver& reverb, const std::vector<float>& inL, const std::vector<float>& inR, std::size_t block,
    bool nonRealtime = false)
{
    Stereo out { inL, inR };
    for (std::size_t pos = 0; pos < inL.size(); pos += block)
    {
        const std::size_t n = std::min (block, inL.size() - pos);
        reverb.setNonRealtime (nonRealtime);
        reverb.process (out.left.data() + pos, out.right.data() + pos, out.left.data() + pos, out.right.data() + pos, n);
    }
    return out;
}

} // namespace

//==============================================================================
// Phases: the stages' blocks as the left head has them, one sample later, and as the right head
// has them (one 64-sample block behind the left).
constexpr std::size_t headPhases[] = { 0, 4095, 4096 - 64 };

// The head's output for the input, from a clean start at the given phase.
std::vector<float> runHead (CascadeConvolver& head, const float* taps, std::vector<float>& ring, std::size_t phase,
    const std::vector<float>& in)
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    head.prepare (taps, ring.data(), 4096);
    head.setPhase (phase);
    head.reset();

    std::vector<float> out (in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = head.tick (in[i]);
    return out;
}

TEST (CascadeConvolver, SingleTapGivesThatDelay)
{
    std::vector<float> taps (4096), ring (4096);
    const auto in = noise (9000, 11);
    CascadeConvolver head;

    for (std::size_t phase : headPhases)
        for (std::size_t k : { 0, 1, 31, 32, 63, 64, 1000, 2047, 2048, 4095 })
        {
            SCOPED_TRACE (phase);
            std::fill (taps.begin(), taps.end(), 0.0f);
            taps[k] = 1.0f;
            const auto out = runHead (head, taps.data(), ring, phase, in);

            // The direct-form taps are exact; the FFT stages round.
            expectDelayed (in, out, k, k < 32 ? 0.0f : roundOff);
        }
}

TEST (CascadeConvolver, MatchesDirectConvolution)
{
    const auto taps = noise (4096, 12, 0.05f);
    const auto in = noise (12000, 13);
    const auto expected = directConvolution (in, taps);
    std::vector<float> ring (4096);
    CascadeConvolver head;

    for (std::size_t phase : headPhases)
    {
        SCOPED_TRACE (phase);
        const auto out = runHead (head, taps.data(), ring, phase, in);

        EXPECT_LT (errorDb (out, expected), -100.0);
    }
}

//==============================================================================
TEST (PartitionedConvolver, SingleSampleGivesPartitionLatencyPlusItsIndex)
{
    const auto in = noise (30000, 21);

    for (std::size_t m : { 0, 1, 4095, 4096, 5000, 12295 })
    {
        Tail tail;
        tail.resize (4);
        for (std::size_t j = 0; j < 4 * 4096; ++j)
            tail.appendIR (j == m ? 1.0f : 0.0f);

        std::vector<float> out (in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            out[i] = tail.tick (in[i]);

        expectDelayed (in, out, 4096 + m, roundOff);
    }
}

TEST (PartitionedConvolver, WorkerThatKeepsUpIsNeverLateAndMatchesInline)
{
    // Enough partitions for the worker to sum several of them.
    constexpr std::size_t partitions = 8;
    const auto ir = noise (partitions * 4096, 22, 0.02f);
    const auto in = noise (15 * 4096 + 123, 23);

    Tail offline;
    offline.resize (partitions);
    for (float s : ir)
        offline.appendIR (s);
    std::vector<float> expected (in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        expected[i] = offline.tick (in[i]);

    // Where every partition takes part.
    const std::size_t from = in.size() - 4096;
    EXPECT_LT (errorDb (expected, directConvolution (in, ir, 4096, from), from), -100.0);

    for (std::size_t block : { 32, 64, 441, 1024, 4096, 5000, 8192 })
    {
        SCOPED_TRACE (block);
        Worker worker;
        worker.start();
        Tail tail;
        tail.setWorker (&worker);
        tail.resize (partitions);
        for (float s : ir)
            tail.appendIR (s);

        // The host renders each block in one burst; the worker then has the block's time.
        std::vector<float> out (in.size());
        for (std::size_t pos = 0; pos < in.size(); pos += block)
        {
            for (std::size_t i = pos; i < std::min (pos + block, in.size()); ++i)
                out[i] = tail.tick (in[i]);
            letWorkerCatchUp (worker);
        }

        EXPECT_EQ (tail.getLateJobCount(), 0u);
        ASSERT_EQ (0, std::memcmp (out.data(), expected.data(), out.size() * sizeof (float)));
        worker.stop();
    }
}

TEST (PartitionedConvolver, StalledWorkerChangesNothing)
{
    // A worker that never runs: every job is made at its boundary instead.
    constexpr std::size_t partitions = 6;
    const auto ir = noise (partitions * 4096, 24, 0.02f);
    const auto in = noise (10 * 4096, 25);

    Tail offline, stalled;
    Worker neverStarted;
    stalled.setWorker (&neverStarted);
    offline.resize (partitions);
    stalled.resize (partitions);
    for (float s : ir)
    {
        offline.appendIR (s);
        stalled.appendIR (s);
    }

    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ (offline.tick (in[i]), stalled.tick (in[i])) << i;

    EXPECT_GT (stalled.getLateJobCount(), 0u);
    stalled.setWorker (nullptr);
}

//==============================================================================
TEST (Convolver, IdleLeavesBuffersAndPreparedPassesDry)
{
    Convolver reverb;
    std::vector<float> l (64, 0.5f), r (64, -0.5f);
    std::vector<float> outL (64, 9.0f), outR (64, 9.0f);
    reverb.process (l.data(), r.data(), outL.data(), outR.data(), 64);
    EXPECT_EQ (outL[0], 9.0f);
    EXPECT_EQ (outR[63], 9.0f);

    reverb.setLength (8192);
    reverb.prepareToPlay (44100.0f, 64);
    reverb.setDryWet (0.75f, 1.0f, true);
    reverb.process (l.data(), r.data(), outL.data(), outR.data(), 64);
    for (std::size_t i = 0; i < 64; ++i)
    {
        ASSERT_EQ (outL[i], 0.375f);
        ASSERT_EQ (outR[i], -0.375f);
    }
}

TEST (Convolver, SingleTapComesOutAtItsDelay)
{
    const auto inL = noise (20000, 31);
    const auto inR = noise (20000, 32);

    struct Case
    {
        int tap;
        bool zeroDelay;
        std::size_t delay;
    };

    for (const auto& c : { Case { 0, true, 0 }, Case { 31, true, 31 }, Case { 32, true, 32 }, Case { 4095, true, 4095 },
             Case { 4096, true, 4096 }, Case { 5000, true, 5000 }, Case { 0, false, 4096 },
             Case { 5000, false, 9096 } })
    {
        SCOPED_TRACE (c.tap);
        SCOPED_TRACE (c.zeroDelay);
        Convolver reverb;
        reverb.setLength (8192);
        reverb.prepareToPlay (44100.0f, 64);
        reverb.setZeroDelay (c.zeroDelay);
        reverb.setIR (delta (8192, c.tap));
        reverb.setDryWet (0.0f, 1.0f, true);

        const auto out = render (reverb, inL, inR, 441);
        expectDelayed (inL, out.left, c.delay, c.tap < 32 && c.zeroDelay ? 0.0f : roundOff);
        expectDelayed (inR, out.right, c.delay, c.tap < 32 && c.zeroDelay ? 0.0f : roundOff);
    }
}

TEST (Convolver, LengthSetsTheCoveredPartOfTheResponse)
{
    const auto in = noise (30000, 33);

    struct Case
    {
        int length, tap;
        bool heard;
    };

    // 10000 samples make three partitions (12288 samples); 4096 and 4097 one and two.
    for (const auto& c : { Case { 10000, 12287, true }, Case { 10000, 12288, false }, Case { 4096, 4095, true },
             Case { 4096, 4096, false }, Case { 4097, 8191, true }, Case { 4097, 8192, false },
             Case { -5, 100, true } })
    {
        SCOPED_TRACE (c.length);
        SCOPED_TRACE (c.tap);
        Convolver reverb;
        reverb.setLength (c.length);
        EXPECT_EQ (reverb.length(), std::max (c.length, 0));
        reverb.prepareToPlay (44100.0f, 64);
        reverb.setIR (delta (20000, c.tap));

        const auto out = render (reverb, in, in, 512);
        if (c.heard)
            expectDelayed (in, out.left, (std::size_t) c.tap, roundOff);
        else
            expectDelayed (in, out.left, out.left.size(), 0.0f);
    }
}

TEST (Convolver, MatchesDirectConvolutionAtHostBlockSizes)
{
    // Responses longer than the head: one tap into the tail's first partition, and five
    // partitions, where the boundary makes the first two and the worker sums the next two (the
    // last partition of a zero-delay reverb stays empty). Within -100 dB of the largest output,
    // whatever the host block.
    for (const int irLength : { 4097, 20000 })
    {
        SCOPED_TRACE (irLength);
        const auto ir = impulseResponse (2, irLength, 41);
        const auto inL = noise (2 * 8192 + 441, 42);
        const auto inR = noise (2 * 8192 + 441, 43);

        std::vector<float> hL (ir.getReadPointer (0), ir.getReadPointer (0) + irLength);
        std::vector<float> hR (ir.getReadPointer (1), ir.getReadPointer (1) + irLength);
        const auto expectedL = directConvolution (inL, hL);
        const auto expectedR = directConvolution (inR, hR);

        const auto prepared = [&] (Convolver& reverb) {
            reverb.setLength ((irLength + 4096) & ~4095);
            reverb.prepareToPlay (44100.0f, 64);
            reverb.setIR (ir);
            reverb.setDryWet (0.0f, 1.0f, true);
        };

        Convolver offline;
        prepared (offline);
        const auto reference = render (offline, inL, inR, 4096, true);

        for (std::size_t block : { 1, 32, 64, 441, 4096, 8192 })
        {
            SCOPED_TRACE (block);
            Convolver reverb;
            prepared (reverb);

            const auto out = render (reverb, inL, inR, block);
            EXPECT_LT (errorDb (out.left, expectedL), -100.0);
            EXPECT_LT (errorDb (out.right, expectedR), -100.0);

            // Real-time and offline rendering agree to the bit.
            ASSERT_EQ (0, std::memcmp (out.left.data(), reference.left.data(), out.left.size() * sizeof (float)));
            ASSERT_EQ (0, std::memcmp (out.right.data(), reference.right.data(), out.right.size() * sizeof (float)));
        }
    }
}

TEST (Convolver, OddResponsesStayInBounds)
{
    const auto in = noise (10000, 51);

    // Loaded before any preparation: the reverb prepares itself for its length.
    Convolver unprepared;
    unprepared.setDryWet (0.0f, 1.0f, true);
    unprepared.setIR (delta (100, 7));
    auto out = render (unprepared, in, in, 256);
    expectDelayed (in, out.left, 7, 0.0f);

    // One channel serves both sides; a response shorter than the head is padded.
    Convolver mono;
    mono.setLength (8192);
    mono.prepareToPlay (44100.0f, 64);
    juce::AudioBuffer<float> short1 (1, 50);
    short1.clear();
    short1.setSample (0, 40, 1.0f);
    mono.setIR (short1);
    const auto other = noise (10000, 52);
    out = render (mono, in, other, 256);
    expectDelayed (in, out.left, 40, roundOff);
    expectDelayed (other, out.right, 40, roundOff);

    // No channels at all: silence.
    mono.setIR (juce::AudioBuffer<float>());
    out = render (mono, in, in, 256);
    expectDelayed (in, out.left, in.size(), 0.0f);

    // Tail-only mode with a short response.
    Convolver tailOnly;
    tailOnly.setLength (4096);
    tailOnly.prepareToPlay (44100.0f, 64);
    tailOnly.setZeroDelay (false);
    tailOnly.setIR (delta (10, 3));
    out = render (tailOnly, in, in, 256);
    expectDelayed (in, out.left, 4099, roundOff);
}

TEST (Convolver, WetGainIsSmoothedAndDecidesAudibility)
{
    Convolver reverb;
    reverb.setLength (4096);
    reverb.prepareToPlay (44100.0f, 64);
    reverb.setIR (delta (4096, 0));
    reverb.setDryWet (0.0f, 0.25f, true);
    EXPECT_TRUE (reverb.isAudible());

    reverb.setDryWet (0.0f, 0.5f, false);
    std::vector<float> ones (3, 1.0f), out (3);
    reverb.process (ones.data(), ones.data(), out.data(), out.data(), 3);
    EXPECT_EQ (out[0], 0.375f);
    EXPECT_EQ (out[1], 0.4375f);
    EXPECT_EQ (out[2], 0.46875f);

    // Audible until the wet gain has arrived at 0.
    reverb.setDryWet (1.0f, 0.0f, false);
    EXPECT_TRUE (reverb.isAudible());
    std::vector<float> block (64, 0.0f);
    reverb.process (block.data(), block.data(), block.data(), block.data(), 64);
    EXPECT_FALSE (reverb.isAudible());
}

TEST (Convolver, RenderingAllocatesNothing)
{
    Convolver reverb;
    reverb.setLength (6 * 4096);
    reverb.prepareToPlay (44100.0f, 64);
    reverb.setIR (impulseResponse (2, 6 * 4096, 61));
    auto l = noise (4 * 8192, 62), r = noise (4 * 8192, 63);

    calvor::test::ScopedAllocationCounter counter;
    for (std::size_t pos = 0; pos < l.size(); pos += 256)
    {
        reverb.setNonRealtime (pos % 8192 == 4096);
        reverb.process (l.data() + pos, r.data() + pos, l.data() + pos, r.data() + pos, 256);
    }
    EXPECT_EQ (counter.getCount(), 0u);
}

TEST (Convolver, SwitchingResponsesWhileRendering)
{
    // Impulse-response switches, length changes and mode changes between blocks while the worker
    // runs, with the host asking for the length from its own thread; meant for the sanitizers.
    Convolver reverb;
    std::atomic<bool> stop { false };
    std::thread host ([&] {
        long sum = 0;
        while (! stop)
            sum += reverb.length();
        (void) sum;
    });

    const int lengths[] = { 30000, 5000, 60000, 4096, 17000 };
    std::vector<juce::AudioBuffer<float>> irs;
    for (int i = 0; i < 5; ++i)
        irs.push_back (impulseResponse (i == 3 ? 1 : 2, lengths[i], 70 + (unsigned) i));

    auto l = noise (512, 71), r = noise (512, 72);
    for (int step = 0; step < 120; ++step)
    {
        if (step % 7 == 0)
        {
            const auto& ir = irs[(size_t) (step / 7) % irs.size()];
            reverb.setLength ((ir.getNumSamples() + 4096) & ~4095);
            reverb.prepareToPlay (44100.0f, 64);
            reverb.setZeroDelay (step % 3 != 0);
            reverb.setIR (ir);
        }

        reverb.setNonRealtime (step % 11 == 5);
        reverb.process (l.data(), r.data(), l.data(), r.data(), 512);
        for (float x : l)
            ASSERT_TRUE (std::isfinite (x));
        std::fill (l.begin(), l.end(), 0.01f);
        std::fill (r.begin(), r.end(), -0.01f);
    }

    stop = true;
    host.join();
}
