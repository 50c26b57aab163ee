// Cost of the convolution reverb and of its FFT, each beside references measured in the same run:
// zita-convolver and JUCE's zero-latency dsp::Convolution for the reverb, FFTW and JUCE's dsp::FFT
// for the real-input transform. Counters ending in "_pct" are CPU seconds (all threads of the process) per
// second of stereo audio at 48 kHz, in percent; "x_vs_y" counters are ratios, below 1 meaning
// that ours costs less.

#include "calvor/dsp/alignedbuffer.h"
#include "calvor/dsp/convolver.h"
#include "calvor/dsp/fft.h"

#include <BinaryData.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <zita-convolver.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr float wetLevel = 0.25f;

double processCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

//==============================================================================
struct ImpulseResponse
{
    juce::String name;
    juce::AudioBuffer<float> buffer;
};

ImpulseResponse longestEmbedded()
{
    ImpulseResponse longest;
    juce::WavAudioFormat wav;

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (! juce::String (BinaryData::originalFilenames[i]).endsWithIgnoreCase (".wav"))
            continue;

        int size = 0;
        const char* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::MemoryInputStream (data, (size_t) size, false), true));

        if (reader == nullptr || (int) reader->lengthInSamples <= longest.buffer.getNumSamples())
            continue;

        longest.name = BinaryData::originalFilenames[i];
        longest.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&longest.buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    }

    return longest;
}

ImpulseResponse sevenSeconds()
{
    ImpulseResponse ir { "synthetic 7 s", juce::AudioBuffer<float> (2, (int) (7.0 * sampleRate)) };
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < ir.buffer.getNumSamples(); ++i)
            ir.buffer.setSample (ch, i, noise (rng) * std::exp (-6.9f * (float) i / (float) ir.buffer.getNumSamples()));

    return ir;
}

const ImpulseResponse& impulseResponse (int index)
{
    static const ImpulseResponse irs[] = { longestEmbedded(), sevenSeconds() };
    return irs[index];
}

//==============================================================================
class Reverb
{
public:
    virtual ~Reverb() = default;

    /** In place, dry 1 and wet 0.25, numSamples equal to the block size given at construction. */
    virtual void process (float* left, float* right, int numSamples) = 0;
};

class CalvorReverb final : public Reverb
{
public:
    CalvorReverb (const juce::AudioBuffer<float>& ir, bool offline)
        : nonRealtime (offline)
    {
        reverb.setLength ((ir.getNumSamples() + 4096) & ~4095);
        reverb.prepareToPlay (44100.0f, 64);
        reverb.setZeroDelay (true);
        reverb.setIR (ir);
        reverb.setDryWet (1.0f, wetLevel, true);
    }

    void process (float* left, float* right, int numSamples) override
    {
        reverb.setNonRealtime (nonRealtime);
        reverb.process (left, right, left, right, (size_t) numSamples);
    }

    calvor::dsp::Convolver reverb;
    bool nonRealtime;
};

class ZitaReverb final : public Reverb
{
public:
    ZitaReverb (const juce::AudioBuffer<float>& ir, int blockSize, bool waitForLevels)
        : quantum ((uint32_t) blockSize),
          sync (waitForLevels)
    {
        const auto length = (uint32_t) ir.getNumSamples();
        convolver->configure (2, 2, length, quantum, quantum, Convproc::MAXPART, 0.5f);

        for (uint32_t ch = 0; ch < 2; ++ch)
            convolver->impdata_create (ch, ch, 1, const_cast<float*> (ir.getReadPointer ((int) ch)), 0, (int32_t) length);

        convolver->start_process (0, SCHED_OTHER);
    }

    ~ZitaReverb() override
    {
        // A level thread that was left behind in the asynchronous mode may never see the stop;
        // its convolver is then left to the end of the program instead of being freed under it.
        convolver->stop_process();

        for (int tries = 0; tries < 200 && ! convolver->check_stop(); ++tries)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        if (convolver->check_stop())
            convolver->cleanup();
        else
            convolver.release();
    }

    void process (float* left, float* right, int numSamples) override
    {
        float* io[] = { left, right };

        for (uint32_t ch = 0; ch < 2; ++ch)
            std::copy (io[ch], io[ch] + numSamples, convolver->inpdata (ch));

        convolver->process (sync);

        for (uint32_t ch = 0; ch < 2; ++ch)
        {
            const float* wet = convolver->outdata (ch);
            for (int i = 0; i < numSamples; ++i)
                io[ch][i] += wetLevel * wet[i];
        }
    }

private:
    std::unique_ptr<Convproc> convolver = std::make_unique<Convproc>();
    uint32_t quantum;
    bool sync;
};

class JuceReverb final : public Reverb
{
public:
    JuceReverb (const juce::AudioBuffer<float>& ir, int blockSize)
        : wet (2, blockSize)
    {
        convolution.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
        juce::AudioBuffer<float> copy (ir);
        convolution.loadImpulseResponse (std::move (copy), sampleRate, juce::dsp::Convolution::Stereo::yes,
            juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

        // The response is loaded on JUCE's background thread and taken over by a later process call.
        for (int tries = 0; tries < 2000 && convolution.getCurrentIRSize() != ir.getNumSamples(); ++tries)
        {
            wet.clear();
            juce::dsp::AudioBlock<float> block (wet);
            convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    void process (float* left, float* right, int numSamples) override
    {
        float* io[] = { left, right };

        for (int ch = 0; ch < 2; ++ch)
            wet.copyFrom (ch, 0, io[ch], numSamples);

        juce::dsp::AudioBlock<float> block (wet.getArrayOfWritePointers(), 2, (size_t) numSamples);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* w = wet.getReadPointer (ch);
            for (int i = 0; i < numSamples; ++i)
                io[ch][i] += wetLevel * w[i];
        }
    }

private:
    juce::dsp::Convolution convolution;
    juce::AudioBuffer<float> wet;
};

//==============================================================================
struct Signal
{
    explicit Signal (int blockSize)
        : block (blockSize),
          left ((size_t) blockSize),
          right ((size_t) blockSize)
    {
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        source.resize ((size_t) sampleRate);
        for (auto& x : source)
            x = dist (rng);
    }

    // The next block of input: a second of noise, over and over.
    void next()
    {
        for (int i = 0; i < block; ++i)
        {
            left[(size_t) i] = source[(pos + (size_t) i) % source.size()];
            right[(size_t) i] = source[(pos + (size_t) i + 12345) % source.size()];
        }
        pos = (pos + (size_t) block) % source.size();
    }

    int block;
    std::vector<float> left, right, source;
    std::size_t pos = 0;
};

// CPU seconds of the whole process per second of audio, in percent, rendering as fast as possible.
double cpuPercent (Reverb& reverb, int blockSize, double audioSeconds)
{
    Signal signal (blockSize);
    const int blocks = (int) (audioSeconds * sampleRate) / blockSize;

    const double start = processCpuSeconds();
    for (int b = 0; b < blocks; ++b)
    {
        signal.next();
        reverb.process (signal.left.data(), signal.right.data(), blockSize);
        benchmark::DoNotOptimize (signal.left.data());
    }
    const double cpu = processCpuSeconds() - start;

    return 100.0 * cpu / ((double) blocks * blockSize / sampleRate);
}

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

// The worst block in wall-clock time counts whatever preempted the thread on a shared machine;
// the worst in the rendering thread's own CPU time, and the 99.9th percentile, do not, or less.
struct Paced
{
    double worstMicroseconds = 0.0;
    double worstCpuMicroseconds = 0.0;
    double p999Microseconds = 0.0;
    double meanMicroseconds = 0.0;
    double cpuPercent = 0.0;
};

// Renders in real time, one block per block period as a host does, timing every block.
Paced paced (Reverb& reverb, int blockSize, double audioSeconds)
{
    Signal signal (blockSize);

    // Warm up: touch every buffer once.
    for (int b = 0; b < (int) (sampleRate / blockSize); ++b)
    {
        signal.next();
        reverb.process (signal.left.data(), signal.right.data(), blockSize);
    }

    using Clock = std::chrono::steady_clock;
    const int blocks = (int) (audioSeconds * sampleRate) / blockSize;
    const auto period = std::chrono::duration<double> (blockSize / sampleRate);
    Paced result;
    double total = 0.0;
    std::vector<double> times ((std::size_t) blocks);

    const double cpuStart = processCpuSeconds();
    const auto start = Clock::now();

    for (int b = 0; b < blocks; ++b)
    {
        signal.next();
        const double cpu0 = threadCpuSeconds();
        const auto t0 = Clock::now();
        reverb.process (signal.left.data(), signal.right.data(), blockSize);
        const double us = std::chrono::duration<double, std::micro> (Clock::now() - t0).count();
        result.worstCpuMicroseconds = std::max (result.worstCpuMicroseconds, 1.0e6 * (threadCpuSeconds() - cpu0));
        result.worstMicroseconds = std::max (result.worstMicroseconds, us);
        times[(std::size_t) b] = us;
        total += us;
        std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> (period * (b + 1)));
    }

    result.cpuPercent = 100.0 * (processCpuSeconds() - cpuStart) / audioSeconds;
    result.meanMicroseconds = total / blocks;
    std::sort (times.begin(), times.end());
    result.p999Microseconds = times[(std::size_t) (0.999 * (double) (blocks - 1))];
    return result;
}

//==============================================================================
void reverbCpu (benchmark::State& state)
{
    const auto& ir = impulseResponse ((int) state.range (0));
    const int block = (int) state.range (1);
    constexpr double seconds = 5.0;
    state.SetLabel (ir.name.toStdString());

    // Ours renders inline here: the same arithmetic as in real time, without the hand-over to
    // the worker, which would only duplicate work when rendering faster than real time.
    CalvorReverb ours (ir.buffer, true);
    ZitaReverb zita (ir.buffer, block, true);
    JuceReverb juceReverb (ir.buffer, block);

    for (auto _ : state)
    {
        const double calvorPct = cpuPercent (ours, block, seconds);
        const double zitaPct = cpuPercent (zita, block, seconds);
        const double jucePct = cpuPercent (juceReverb, block, seconds);

        state.counters["calvor_pct"] = calvorPct;
        state.counters["zita_pct"] = zitaPct;
        state.counters["juce_pct"] = jucePct;
        state.counters["calvor_vs_zita"] = calvorPct / zitaPct;
        state.counters["calvor_vs_juce"] = calvorPct / jucePct;
    }
}

void worstBlock (benchmark::State& state)
{
    const auto& ir = impulseResponse ((int) state.range (0));
    const int block = 64;
    constexpr double seconds = 3.0;
    state.SetLabel (ir.name.toStdString());

    // One reverb at a time, so that the others' threads do not count.
    const auto measure = [&] (auto makeReverb) {
        auto reverb = makeReverb();
        return paced (*reverb, block, seconds);
    };

    for (auto _ : state)
    {
        const auto c = measure ([&] { return std::make_unique<CalvorReverb> (ir.buffer, false); });
        const auto z = measure ([&] { return std::make_unique<ZitaReverb> (ir.buffer, block, false); });
        const auto j = measure ([&] { return std::make_unique<JuceReverb> (ir.buffer, block); });

        state.counters["calvor_worst_us"] = c.worstMicroseconds;
        state.counters["zita_worst_us"] = z.worstMicroseconds;
        state.counters["juce_worst_us"] = j.worstMicroseconds;
        state.counters["calvor_mean_us"] = c.meanMicroseconds;
        state.counters["calvor_p999_us"] = c.p999Microseconds;
        state.counters["zita_p999_us"] = z.p999Microseconds;
        state.counters["calvor_worst_cpu_us"] = c.worstCpuMicroseconds;
        state.counters["zita_worst_cpu_us"] = z.worstCpuMicroseconds;
        state.counters["calvor_pct"] = c.cpuPercent;
        state.counters["zita_pct"] = z.cpuPercent;
        state.counters["juce_pct"] = j.cpuPercent;
        state.counters["worst_vs_zita"] = c.worstMicroseconds / z.worstMicroseconds;
        state.counters["worst_vs_juce"] = c.worstMicroseconds / j.worstMicroseconds;
    }
}

// The work of each 64-sample block of the 4096-sample cycle in which the reverb's heavy steps
// repeat, as the least time over many cycles rendered back to back: the noise of a loaded
// machine only ever adds time, so the least is the block's own work, and the largest of these
// is the worst block that the layout of the work makes. zita-convolver has no counterpart here:
// rendered back to back, its work stays on its own threads (ReverbWorstBlock64 compares them).
void blockProfile (benchmark::State& state)
{
    const auto& ir = impulseResponse ((int) state.range (0));
    constexpr int block = 64, cycle = 4096 / block, cycles = 300;
    state.SetLabel (ir.name.toStdString());

    const auto profile = [&] (Reverb& reverb) {
        Signal signal (block);
        std::vector<double> least ((std::size_t) cycle, 1.0e30);

        for (int b = 0; b < cycle * cycles; ++b)
        {
            signal.next();
            const auto t0 = std::chrono::steady_clock::now();
            reverb.process (signal.left.data(), signal.right.data(), block);
            const double us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count();
            auto& slot = least[(std::size_t) (b % cycle)];
            slot = std::min (slot, us);
        }

        double worst = 0.0, total = 0.0;
        for (double us : least)
        {
            worst = std::max (worst, us);
            total += us;
        }
        return std::make_pair (worst, total / cycle);
    };

    for (auto _ : state)
    {
        CalvorReverb ours (ir.buffer, false);
        const auto c = profile (ours);

        state.counters["calvor_worst_us"] = c.first;
        state.counters["calvor_mean_us"] = c.second;
        state.counters["worst_vs_mean"] = c.first / c.second;
    }
}

// An impulse-response switch as the engine applies it at the start of a block.
void responseSwitch (benchmark::State& state)
{
    const auto& ir = impulseResponse ((int) state.range (0));
    state.SetLabel (ir.name.toStdString());
    calvor::dsp::Convolver reverb;

    for (auto _ : state)
    {
        reverb.setLength ((ir.buffer.getNumSamples() + 4096) & ~4095);
        reverb.prepareToPlay (44100.0f, 64);
        reverb.setZeroDelay (true);
        reverb.setIR (ir.buffer);
    }
}

//==============================================================================
template <typename Transform>
double nanosecondsPer (Transform&& transform)
{
    using Clock = std::chrono::steady_clock;
    long reps = 0;
    const auto start = Clock::now();
    auto now = start;

    while (now - start < std::chrono::milliseconds (100))
    {
        for (int i = 0; i < 16; ++i)
            transform();
        reps += 16;
        benchmark::ClobberMemory();
        now = Clock::now();
    }

    return std::chrono::duration<double, std::nano> (now - start).count() / (double) reps;
}

// The transform the reverb uses: N real points to their spectrum (calvor::dsp::RealFFT), beside
// FFTW's r2c plan of the same length and JUCE's real-only transform; "pair" counters time a
// forward and an inverse transform, as a convolution makes them (FFTW's c2r for the inverse).
// Every transform starts from a copy of the same N inputs, timed alike for all. "old" is the
// transform the reverb used before for the same job: N complex points, the upper half zero and
// the imaginary parts zero, through GFFT::fft_real_padded.
template <std::size_t N>
void fftSpeed (benchmark::State& state)
{
    using Transform = calvor::dsp::RealFFT<N>;
    std::vector<float> source (N);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (auto& x : source)
        x = dist (rng);

    calvor::dsp::AlignedBuffer ours (N), old (2 * N);
    float* fftwIn = fftwf_alloc_real (N);
    fftwf_complex* fftwOut = fftwf_alloc_complex (N / 2 + 1);
    const fftwf_plan r2c = fftwf_plan_dft_r2c_1d ((int) N, fftwIn, fftwOut, FFTW_MEASURE);
    const fftwf_plan c2r = fftwf_plan_dft_c2r_1d ((int) N, fftwOut, fftwIn, FFTW_MEASURE);
    std::vector<float> juceData (2 * N);
    juce::dsp::FFT juceFft ((int) std::log2 ((double) N));

    const auto load = [&] (float* dst) { std::copy (source.begin(), source.end(), dst); };

    for (auto _ : state)
    {
        const double calvorNs = nanosecondsPer ([&] { load (ours.data()); Transform::forward (ours.data()); });
        const double oldNs = nanosecondsPer ([&] {
            for (std::size_t i = 0; i < N / 2; ++i)
                old[2 * i] = source[i], old[2 * i + 1] = 0.0f;
            std::fill (old.data() + N, old.data() + 2 * N, 0.0f);
            calvor::dsp::GFFT<N, float>::fft_real_padded (old.data());
        });
        const double fftwNs = nanosecondsPer ([&] { load (fftwIn); fftwf_execute (r2c); });
        const double juceNs = nanosecondsPer ([&] { load (juceData.data()); juceFft.performRealOnlyForwardTransform (juceData.data(), true); });
        const double calvorPairNs = nanosecondsPer ([&] {
            load (ours.data());
            Transform::forward (ours.data());
            Transform::inverse (ours.data());
        });
        const double fftwPairNs = nanosecondsPer ([&] { load (fftwIn); fftwf_execute (r2c); fftwf_execute (c2r); });

        state.counters["calvor_ns"] = calvorNs;
        state.counters["fftw_r2c_ns"] = fftwNs;
        state.counters["juce_ns"] = juceNs;
        state.counters["calvor_vs_fftw"] = calvorNs / fftwNs;
        state.counters["calvor_vs_juce"] = calvorNs / juceNs;
        state.counters["old_vs_fftw"] = oldNs / fftwNs;
        state.counters["pair_vs_fftw"] = calvorPairNs / fftwPairNs;
    }

    fftwf_destroy_plan (r2c);
    fftwf_destroy_plan (c2r);
    fftwf_free (fftwIn);
    fftwf_free (fftwOut);
}

} // namespace

BENCHMARK (reverbCpu)
    ->Name ("ReverbCpuPerSecond")
    ->ArgNames ({ "ir", "block" })
    ->ArgsProduct ({ { 0, 1 }, { 64, 256, 1024 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);

BENCHMARK (worstBlock)->Name ("ReverbWorstBlock64")->ArgName ("ir")->Arg (0)->Iterations (1)->Unit (benchmark::kMillisecond);

BENCHMARK (blockProfile)->Name ("ReverbBlockProfile64")->ArgName ("ir")->Arg (0)->Iterations (1)->Unit (benchmark::kMillisecond);

BENCHMARK (responseSwitch)->Name ("ReverbResponseSwitch")->ArgName ("ir")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

BENCHMARK (fftSpeed<64>)->Name ("FFT/64")->Iterations (1);
BENCHMARK (fftSpeed<128>)->Name ("FFT/128")->Iterations (1);
BENCHMARK (fftSpeed<256>)->Name ("FFT/256")->Iterations (1);
BENCHMARK (fftSpeed<512>)->Name ("FFT/512")->Iterations (1);
BENCHMARK (fftSpeed<1024>)->Name ("FFT/1024")->Iterations (1);
BENCHMARK (fftSpeed<2048>)->Name ("FFT/2048")->Iterations (1);
BENCHMARK (fftSpeed<4096>)->Name ("FFT/4096")->Iterations (1);
BENCHMARK (fftSpeed<8192>)->Name ("FFT/8192")->Iterations (1);

BENCHMARK_MAIN();
