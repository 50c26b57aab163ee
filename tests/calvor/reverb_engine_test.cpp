#include <gtest/gtest.h>

#include "calvor/engine.h"
#include "calvor/globals.h"
#include "support/alloccounter.h"
#include "support/organfixture.h"

#include <array>
#include <cmath>
#include <cstring>
#include <atomic>
#include <map>
#include <ostream>
#include <thread>
#include <vector>

namespace
{
using calvor::test::ScopedOrgan;

// The reverb's length in seconds is the room's, at every host rate: in host samples in the stereo
// build, whose impulse responses are resampled to the host rate, and in stored samples in the
// multibus build, whose reverb is never heard.
TEST (EngineReverb, LengthFollowsTheImpulseResponse)
{
    for (float rate : { 44100.0f, 48000.0f, 96000.0f })
    {
        SCOPED_TRACE (rate);
        calvor::Engine engine;
        engine.prepareToPlay (rate, 512);
        const auto& irs = calvor::EngineGlobal::getInstance()->irs;
        ASSERT_EQ (irs.size(), 10u);
#if CALVOR_MULTIBUS
        const double irRate = 44100.0;
#else
        const double irRate = rate;
#endif

        for (int i : { 0, 9 })
        {
            engine.setReverbIR (i);
            const int stored = irs[(size_t) i].buffer.getNumSamples();
            const int n = (int) std::ceil (stored * irRate / 44100.0 - 1.0e-9);
            const int expected = (n / 4096 + 1) * 4096;
            EXPECT_FLOAT_EQ (engine.getReverbLengthInSeconds(), (float) (expected / irRate));
            EXPECT_GE (engine.getReverbLengthInSeconds(), stored / 44100.0f);
            EXPECT_LE (engine.getReverbLengthInSeconds(), stored / 44100.0f + 4096.0f / (float) irRate);
            EXPECT_EQ (engine.getCurrentIR(), i);
        }

        // Out of range: ignored, the named index stays.
        engine.postReverbIR (3);
        engine.postReverbIR (42);
        engine.processPendingIRSwitchEvents();
        EXPECT_EQ (engine.getCurrentIR(), 42);
    }
}

TEST (EngineReverb, SwitchesPostedFromAnotherThreadWhileRendering)
{
    calvor::Engine engine;
    engine.prepareToPlay (48000.0f, 256);
    std::atomic<bool> running { true };

    std::thread editor ([&] {
        for (int i = 0; running.load(); i = (i + 1) % 10)
        {
            engine.postReverbIR (i);
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    });

    juce::AudioBuffer<float> buffer (calvor::Engine::numMixChannels, 256);
    for (int b = 0; b < 400; ++b)
    {
        engine.noteOn (60 + b % 12, 1);
#if CALVOR_MULTIBUS
        engine.process (buffer, false);
#else
        engine.setReverbWet (0.5f);
        engine.process (buffer.getWritePointer (0), buffer.getWritePointer (1), 256, false);
#endif
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            ASSERT_TRUE (std::isfinite (buffer.getMagnitude (c, 0, 256)));
    }
    running = false;
    editor.join();
}

#if ! CALVOR_MULTIBUS
// The wet response of a reverb to a click in both inputs, `n` samples of each channel.
std::array<std::vector<float>, 2> clickResponse (calvor::dsp::Convolver& reverb, int n)
{
    reverb.setDryWet (0.0f, 1.0f, true);
    reverb.setNonRealtime (true);
    std::vector<float> left ((size_t) n, 0.0f), right ((size_t) n, 0.0f);
    left[0] = right[0] = 1.0f;
    for (int i = 0; i < n; i += 4096)
    {
        const auto count = (size_t) std::min (4096, n - i);
        reverb.process (left.data() + i, right.data() + i, left.data() + i, right.data() + i, count);
    }
    return { std::move (left), std::move (right) };
}

// Switches the engine to `room` as the audio thread does and returns its wet response for the
// reverb's whole length.
std::array<std::vector<float>, 2> wetResponseOfRoom (calvor::Engine& engine, float rate, int room)
{
    engine.postReverbIR (room);
    engine.processPendingIRSwitchEvents();
    return clickResponse (engine.getReverb(), (int) std::lround (engine.getReverbLengthInSeconds() * rate));
}

// At the stored rate the reverb convolves the impulse responses as stored: its output is bit for
// bit that of a reverb given the stored buffer directly, and that buffer is what a click brings
// back (4096 samples late in tail-only mode).
TEST (EngineReverb, AtTheStoredRateTheResponsesAreUsedAsStored)
{
    calvor::Engine engine;
    engine.prepareToPlay (44100.0f, 512);
    const auto& irs = calvor::EngineGlobal::getInstance()->irs;

    for (int room : { 6, 9 }) // tail only, zero delay
    {
        SCOPED_TRACE (room);
        const auto& stored = irs[(size_t) room];
        const auto wet = wetResponseOfRoom (engine, 44100.0f, room);

        calvor::dsp::Convolver reference;
        const int n = stored.buffer.getNumSamples();
        reference.setLength ((n + 4096) & ~4095);
        reference.prepareToPlay (44100.0f, 64);
        reference.setZeroDelay (stored.zeroDelay);
        reference.setIR (stored.buffer);
        const auto expected = clickResponse (reference, (int) wet[0].size());

        // The reverb's length covers the stored response; in tail-only mode its last 4096
        // samples fall after the click's response ends.
        const int delay = stored.zeroDelay ? 0 : 4096;
        ASSERT_GT ((int) wet[0].size(), n);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (std::memcmp (wet[(size_t) ch].data(), expected[(size_t) ch].data(), wet[0].size() * sizeof (float)), 0);

            const float peak = stored.buffer.getMagnitude (ch, 0, n);
            float error = 0.0f;
            for (int k = 0; k < (int) wet[0].size() - delay; ++k)
            {
                const float want = k < n ? stored.buffer.getSample (ch, k) : 0.0f;
                error = std::max (error, std::abs (wet[(size_t) ch][(size_t) (k + delay)] - want));
            }
            EXPECT_LT (error, 1.0e-5f * peak);
        }
    }
}

// The post prepares the room on its own thread; the audio thread only takes it, allocating nothing
// at the stored rate or at another, and renders the new room without allocating either.
TEST (EngineReverb, SwitchOnTheAudioThreadAllocatesNothing)
{
    for (float rate : { 44100.0f, 96000.0f })
    {
        SCOPED_TRACE (rate);
        calvor::Engine engine;
        engine.prepareToPlay (rate, 512);
        engine.setReverbIR (0);
        const float before = engine.getReverbLengthInSeconds();
        engine.postReverbIR (9);
        std::vector<float> left (512, 0.5f), right (512, -0.5f);

        calvor::test::ScopedAllocationCounter counter;
        engine.processPendingIRSwitchEvents();
        for (int b = 0; b < 40; ++b)
        {
            engine.setReverbWet (0.5f);
            engine.getReverb().process (left.data(), right.data(), left.data(), right.data(), left.size());
        }
        EXPECT_EQ (counter.getCount(), 0u);
        EXPECT_GT (engine.getReverbLengthInSeconds(), before);
    }
}

// What the switch gave when the audio thread configured the reverb in use in place: a new room
// from silence with the mix going on as it was. The reverb that a switch hands over must give the
// same output to the bit.
void configureInPlace (calvor::dsp::Convolver& reverb, float rate, int room)
{
    auto* global = calvor::EngineGlobal::getInstance();
    const auto atRate = global->getIRsAtRate (rate);
    const auto& ir = global->irs[(size_t) room];
    const auto& buffer = atRate != nullptr ? atRate->buffers[(size_t) room] : ir.buffer;
    const int n = buffer.getNumSamples();
    reverb.setLength ((n + 4096) & ~4095);
    reverb.prepareToPlay (rate, 64);
    reverb.setZeroDelay (ir.zeroDelay);
    reverb.setIR (buffer);
}

struct SwitchCase
{
    float rate;
    std::vector<int> posts; // from room 0, in order
    bool fromAnotherThread; // else all posted between two blocks
    bool nonRealtime;
};

void PrintTo (const SwitchCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, " << ::testing::PrintToString (c.posts) << (c.fromAnotherThread ? ", posted while rendering" : ", posted between blocks")
        << (c.nonRealtime ? ", offline" : "");
}

class EngineReverbSwitches : public ::testing::TestWithParam<SwitchCase>
{
};

// Noise through the engine's reverb in 256-sample blocks, the wet level changing every block as the
// host parameter may (so that it is always smoothing), against a reference reverb that is configured
// in place at the blocks where the engine's reverb changes hands. Posted between blocks, the last
// post wins; posted from another thread while rendering, each post is taken at the start of some
// later block, and the next post comes as soon as it is, while the retired reverb's worker may
// still be summing partitions for it.
TEST_P (EngineReverbSwitches, GiveTheOutputOfAReverbConfiguredInPlace)
{
    const auto& c = GetParam();
    constexpr int blockSize = 256;
    constexpr int postBlock = 20;
    constexpr int blocksAfterTheLast = 120; // 7.5 partitions of the tail

    calvor::Engine engine;
    engine.prepareToPlay (c.rate, 512);
    calvor::dsp::Convolver reference;
    configureInPlace (reference, c.rate, 0);
    reference.setDryWet (1.0f, 0.25f, true);

    std::atomic<int> blocksDone { 0 }, switchesTaken { 0 };
    std::atomic<bool> rendering { true };
    std::thread poster;
    if (c.fromAnotherThread)
        poster = std::thread ([&] {
            while (rendering.load() && blocksDone.load() < postBlock)
                std::this_thread::yield();
            for (size_t i = 0; i < c.posts.size() && rendering.load(); ++i)
            {
                engine.postReverbIR (c.posts[i]);
                while (rendering.load() && switchesTaken.load() <= (int) i)
                    std::this_thread::yield();
            }
        });

    const int expectedSwitches = c.fromAnotherThread ? (int) c.posts.size() : 1;
    juce::Random random (42);
    std::vector<float> left (blockSize), right (blockSize), refLeft (blockSize), refRight (blockSize);
    const calvor::dsp::Convolver* inUse = &engine.getReverb();
    int lastSwitch = -1;

    for (int b = 0; b < 100000 && (lastSwitch < 0 || b < lastSwitch + blocksAfterTheLast); ++b)
    {
        if (! c.fromAnotherThread && b == postBlock)
            for (int room : c.posts)
                engine.postReverbIR (room);

        // As the processor does: the wet level first, then the block starts with the switch.
        const float wet = 0.125f * (float) (1 + b % 7);
        engine.setReverbWet (wet);
        reference.setDryWet (1.0f, wet, false);
        engine.processPendingIRSwitchEvents();

        if (&engine.getReverb() != inUse)
        {
            inUse = &engine.getReverb();
            const int taken = switchesTaken.load();
            const int room = c.fromAnotherThread ? c.posts[(size_t) taken] : c.posts.back();
            configureInPlace (reference, c.rate, room);
            EXPECT_EQ (engine.getReverbLengthInSeconds(), (float) ((double) reference.length() / c.rate));
            switchesTaken.store (taken + 1);
            if (taken + 1 == expectedSwitches)
                lastSwitch = b;
        }

        for (int i = 0; i < blockSize; ++i)
        {
            left[(size_t) i] = refLeft[(size_t) i] = random.nextFloat() - 0.5f;
            right[(size_t) i] = refRight[(size_t) i] = random.nextFloat() - 0.5f;
        }
        engine.getReverb().setNonRealtime (c.nonRealtime);
        reference.setNonRealtime (c.nonRealtime);
        engine.getReverb().process (left.data(), right.data(), left.data(), right.data(), blockSize);
        reference.process (refLeft.data(), refRight.data(), refLeft.data(), refRight.data(), blockSize);

        const bool same = std::memcmp (left.data(), refLeft.data(), sizeof (float) * blockSize) == 0
            && std::memcmp (right.data(), refRight.data(), sizeof (float) * blockSize) == 0;
        EXPECT_TRUE (same) << "block " << b << " after " << switchesTaken.load() << " switches";
        if (! same)
            break;
        blocksDone.store (b + 1);
    }

    rendering = false;
    if (poster.joinable())
        poster.join();
    EXPECT_EQ (switchesTaken.load(), expectedSwitches);
    EXPECT_EQ (engine.getCurrentIR(), c.posts.back());
}

// Rooms 0 and 9 have a zero-delay head, room 6 is tail only.
INSTANTIATE_TEST_SUITE_P (Cases, EngineReverbSwitches,
    ::testing::Values (SwitchCase { 44100.0f, { 6 }, false, false },
        SwitchCase { 48000.0f, { 6, 9 }, false, false },
        SwitchCase { 48000.0f, { 9 }, false, true },
        SwitchCase { 48000.0f, { 9, 6, 0 }, true, false },
        SwitchCase { 44100.0f, { 6, 9 }, true, true }));

// A second-order Butterworth section in double precision (the audio EQ cookbook's high and low
// pass), run in transposed direct form II.
struct Biquad
{
    Biquad (bool highPass, double frequency, double rate)
    {
        const double w = 2.0 * 3.14159265358979323846 * frequency / rate;
        const double cosw = std::cos (w), alpha = std::sin (w) / (2.0 * 0.70710678118654752);
        const double a0 = 1.0 + alpha;
        b0 = (highPass ? (1.0 + cosw) : (1.0 - cosw)) / 2.0 / a0;
        b1 = (highPass ? -(1.0 + cosw) : (1.0 - cosw)) / a0;
        b2 = b0;
        a1 = -2.0 * cosw / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double operator() (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;
};

struct BandFigures
{
    double t20 = 0.0; // seconds
    double level = 0.0; // dB
};

// One octave band of a stereo impulse response (fourth-order high and low pass at the band's
// edges): the reverberation time T20 (Schroeder's backward integral of both channels, the line
// through its course from -5 to -25 dB by least squares) and the wet level (the band's energy
// times the rate: the mean power gain over the band, whatever the rate).
BandFigures measureBand (const std::array<std::vector<float>, 2>& ir, double rate, double centre)
{
    const size_t n = ir[0].size();
    std::vector<double> energy (n, 0.0);
    for (const auto& channel : ir)
    {
        Biquad filters[] = { { true, centre / std::sqrt (2.0), rate }, { true, centre / std::sqrt (2.0), rate },
            { false, centre * std::sqrt (2.0), rate }, { false, centre * std::sqrt (2.0), rate } };
        for (size_t k = 0; k < n; ++k)
        {
            double y = channel[k];
            for (auto& f : filters)
                y = f (y);
            energy[k] += y * y;
        }
    }

    std::vector<double> decay (n);
    double sum = 0.0;
    for (size_t k = n; k-- > 0;)
        decay[k] = sum += energy[k];

    BandFigures figures;
    figures.level = 10.0 * std::log10 (sum * rate / 2.0);

    double st = 0.0, sd = 0.0, stt = 0.0, sdt = 0.0;
    int count = 0;
    for (size_t k = 0; k < n; ++k)
    {
        const double db = 10.0 * std::log10 (decay[k] / sum);
        if (db > -5.0)
            continue;
        if (db < -25.0)
            break;
        const double t = (double) k / rate;
        st += t;
        sd += db;
        stt += t * t;
        sdt += t * db;
        ++count;
    }
    const double slope = (count * sdt - st * sd) / (count * stt - st * st);
    figures.t20 = -60.0 / slope;
    return figures;
}

constexpr int roomsMeasured[] = { 0, 9 }; // the council chamber, the shortest decay; the minster, the longest
constexpr double bandCentres[] = { 250.0, 500.0, 1000.0, 2000.0, 4000.0 };
using RoomFigures = std::map<int, std::vector<BandFigures>>;

RoomFigures measureRooms (float rate)
{
    calvor::Engine engine;
    engine.prepareToPlay (rate, 512);
    RoomFigures figures;
    for (int room : roomsMeasured)
    {
        const auto ir = wetResponseOfRoom (engine, rate, room);
        for (double centre : bandCentres)
            figures[room].push_back (measureBand (ir, rate, centre));
    }
    return figures;
}

const RoomFigures& figuresAtTheStoredRate()
{
    static const RoomFigures figures = measureRooms (44100.0f);
    return figures;
}

class EngineReverbAtHostRate : public ::testing::TestWithParam<float>
{
};

// Each room keeps its reverberation time per octave band (within 5 %) and its wet level (within
// 0.5 dB) at host rates other than the one its impulse response is stored at.
TEST_P (EngineReverbAtHostRate, RoomsDecayAndSoundAsAtTheStoredRate)
{
    const auto& reference = figuresAtTheStoredRate();
    const auto figures = measureRooms (GetParam());

    for (int room : roomsMeasured)
    {
        for (size_t b = 0; b < std::size (bandCentres); ++b)
        {
            SCOPED_TRACE (juce::String (room) + ", " + juce::String (bandCentres[b]) + " Hz");
            const auto& expected = reference.at (room)[b];
            const auto& actual = figures.at (room)[b];
            // The reference itself is a room: the council chamber rings for about a second, the
            // minster for three (4 kHz) to six seconds.
            EXPECT_GT (expected.t20, room == 9 ? 2.5 : 0.6);
            EXPECT_LT (expected.t20, room == 9 ? 7.5 : 1.6);
            EXPECT_NEAR (actual.t20 / expected.t20, 1.0, 0.05);
            EXPECT_NEAR (actual.level, expected.level, 0.5);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, EngineReverbAtHostRate, ::testing::Values (48000.0f, 88200.0f, 96000.0f));

// Renders until the voices have ended and returns how many further samples stay non-zero.
int samplesOfTailAfterTheVoicesEnd (float wet)
{
    ScopedOrgan organ ({ { "A" } }, calvor::test::oneStopOrgan);
    calvor::Engine engine;
    engine.prepareToPlay (44100.0f, 441);
    engine.setReverbIR (0);
    engine.getDivision (0)->enableStop (0, true);

    std::vector<float> left (441), right (441);
    auto block = [&] {
        engine.setReverbWet (wet);
        engine.setVolume (0.25f);
        engine.process (left.data(), right.data(), 441, true);
    };

    engine.noteOn (69, 1);
    for (int b = 0; b < 20; ++b)
        block();
    engine.noteOff (69, 1);
    for (int b = 0; b < 2000 && engine.getNumberOfActiveVoices() > 0; ++b)
        block();
    EXPECT_EQ (engine.getNumberOfActiveVoices(), 0);

    int lastNonZero = 0;
    const int blocks = (int) (engine.getReverbLengthInSeconds() * 44100.0f / 441.0f) + 20;
    for (int b = 0; b < blocks; ++b)
    {
        block();
        for (int i = 0; i < 441; ++i)
            if (left[(size_t) i] != 0.0f || right[(size_t) i] != 0.0f)
                lastNonZero = b * 441 + i + 1;
    }
    return lastNonZero;
}

TEST (EngineReverb, TailRunsForTheReverbLengthOnlyWhenWet)
{
    const int withReverb = samplesOfTailAfterTheVoicesEnd (0.25f);
    EXPECT_GT (withReverb, 44100); // the council chamber rings for seconds
    // Dry, only what the resampler and the last sub-frame still held comes out.
    EXPECT_LE (samplesOfTailAfterTheVoicesEnd (0.0f), calvor::Engine::subFrameSize + 4);
}
#endif

} // namespace
