// Pipe generation and playback: wall time to generate every pipe of a full set of stop definitions
// on one thread and on several as preparation does (one job per rank), the wave memory that
// takes, and the cost of one `play` call in the attack, loop and release paths. The fast sine is
// measured against the C library's sinf on the same arguments.
//
// Until the embedded stop definitions exist, the set is synthetic with their note ranges and pitch
// ratios (15 ranks of 32 notes and 70 of 61: 4750 pipes), 64 harmonic records each, every harmonic
// above -80 dB and 0.05 s harmonic attacks: an upper bound for the work of the real set.

#include "calvor/parallel.h"
#include "calvor/pipewave.h"
#include "calvor/rankwave.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr float internalRate = 44100.0f;

struct Ratio
{
    int fn, fd;
};

std::vector<std::unique_ptr<calvor::Addsynth>> syntheticDefinitions()
{
    // Pitch ratios of the 15 short ranks (notes 36 to 67) and counts of those of the 70 long ones.
    const Ratio shortRanks[] = { { 1, 1 }, { 8, 1 }, { 4, 1 }, { 1, 2 }, { 2, 1 }, { 1, 1 }, { 3, 1 }, { 3, 2 },
        { 1, 1 }, { 1, 1 }, { 1, 1 }, { 1, 2 }, { 1, 4 }, { 1, 2 }, { 1, 2 } };
    const std::pair<Ratio, int> longRanks[] = { { { 1, 2 }, 3 }, { { 3, 4 }, 1 }, { { 3, 2 }, 3 }, { { 2, 1 }, 9 },
        { { 3, 1 }, 5 }, { { 4, 1 }, 8 }, { { 5, 1 }, 3 }, { { 6, 1 }, 2 },
        { { 8, 1 }, 3 }, { { 10, 1 }, 1 }, { { 12, 1 }, 2 }, { { 16, 1 }, 2 },
        { { 24, 1 }, 1 }, { { 32, 1 }, 1 }, { { 1, 1 }, 26 } };

    auto make = [] (Ratio r, int noteMax, int index) {
        auto def = std::make_unique<calvor::Addsynth>();
        def->note_min = 36;
        def->note_max = noteMax;
        def->fn = r.fn;
        def->fd = r.fd;
        def->n_vol.reset (-12.0f);
        def->n_ran.reset (0.2f);
        def->n_ins.reset (1.0f);
        def->n_dct.reset (0.1f);
        for (int h = 0; h < 64; ++h)
        {
            // Falling levels, a different tilt per rank, all synthesised.
            def->h_lev.curves[(size_t) h].reset (-(float) h * (0.5f + 0.01f * (float) (index % 50)));
            def->h_ran.curves[(size_t) h].reset (1.0f);
            def->h_atp.curves[(size_t) h].reset ((float) (h % 4));
        }
        return def;
    };

    std::vector<std::unique_ptr<calvor::Addsynth>> defs;
    for (auto r : shortRanks)
        defs.push_back (make (r, 67, (int) defs.size()));
    for (auto [r, count] : longRanks)
        for (int i = 0; i < count; ++i)
            defs.push_back (make (r, 96, (int) defs.size()));
    return defs;
}

const std::vector<std::unique_ptr<calvor::Addsynth>>& definitions()
{
    static const auto defs = syntheticDefinitions();
    return defs;
}

std::vector<std::unique_ptr<calvor::Rankwave>> makeRanks()
{
    std::vector<std::unique_ptr<calvor::Rankwave>> ranks;
    for (const auto& def : definitions())
    {
        ranks.push_back (std::make_unique<calvor::Rankwave> (*def));
        ranks.back()->createPipes (calvor::Scale(), 440.0f);
    }
    return ranks;
}

void reportWaves (benchmark::State& state, const std::vector<std::unique_ptr<calvor::Rankwave>>& ranks)
{
    double total = 0.0, largest = 0.0, pipes = 0.0;
    for (const auto& rank : ranks)
        for (auto* pipe : rank->pipes)
        {
            const double bytes = (double) pipe->wave.size() * sizeof (float);
            total += bytes;
            largest = std::max (largest, bytes);
            pipes += 1.0;
        }
    state.counters["pipes"] = pipes;
    state.counters["wave_MiB"] = total / (1024.0 * 1024.0);
    state.counters["largest_pipe_KiB"] = largest / 1024.0;
}

void GenerateAllPipesOneThread (benchmark::State& state)
{
    std::vector<std::unique_ptr<calvor::Rankwave>> ranks;
    for (auto _ : state)
    {
        state.PauseTiming();
        ranks = makeRanks();
        state.ResumeTiming();
        for (auto& rank : ranks)
            rank->prepareToPlay (internalRate);
    }
    reportWaves (state, ranks);
}
BENCHMARK (GenerateAllPipesOneThread)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();

void GenerateAllPipesInPool (benchmark::State& state)
{
    const int threads = (int) state.range (0);
    std::vector<std::unique_ptr<calvor::Rankwave>> ranks;
    for (auto _ : state)
    {
        state.PauseTiming();
        ranks = makeRanks();
        state.ResumeTiming();

        calvor::runInParallel ((int) ranks.size(), [&ranks] (int i) { ranks[(size_t) i]->prepareToPlay (internalRate); }, (unsigned) threads);
    }
    reportWaves (state, ranks);
}
BENCHMARK (GenerateAllPipesInPool)
    ->Arg (2)
    ->Arg (juce::jmax (2, juce::SystemStats::getNumCpus()))
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3)
    ->UseRealTime();

//==============================================================================
struct PlayFixture
{
    PlayFixture()
    {
        def.n_vol.reset (-12.0f);
        def.n_ins.reset (1.0f);
        def.n_dct.reset (0.5f);
        def.n_att.reset (0.5f); // a long attack so that the attack path can be measured
        for (int h = 0; h < 64; ++h)
            def.h_lev.curves[(size_t) h].reset (-(float) h);
        pipe = std::make_unique<calvor::Pipewave> (def, 24, 261.63f);
        pipe->prepateToPlay (internalRate);
    }

    calvor::Addsynth def;
    std::unique_ptr<calvor::Pipewave> pipe;
    float out[64] {};
};

void PlayAttack (benchmark::State& state)
{
    PlayFixture f;
    auto s = f.pipe->trigger();
    for (auto _ : state)
    {
        if (s.position >= f.pipe->loopStart - 64)
            s.position = f.pipe->attackStart;
        f.pipe->play (s, f.out);
        benchmark::DoNotOptimize (f.out);
    }
}
BENCHMARK (PlayAttack);

void PlayLoop (benchmark::State& state)
{
    PlayFixture f;
    auto s = f.pipe->trigger();
    s.position = f.pipe->loopStart;
    for (auto _ : state)
    {
        f.pipe->play (s, f.out);
        benchmark::DoNotOptimize (f.out);
    }
}
BENCHMARK (PlayLoop);

void PlayRelease (benchmark::State& state)
{
    PlayFixture f;
    auto s = f.pipe->trigger();
    s.position = f.pipe->loopStart;
    f.pipe->play (s, f.out);
    f.pipe->release (s);
    for (auto _ : state)
    {
        if (s.stage == calvor::Pipewave::State::Over || s.releaseBlocksLeft < 2)
        {
            s = f.pipe->trigger();
            s.position = f.pipe->loopStart;
            f.pipe->play (s, f.out);
            f.pipe->release (s);
        }
        f.pipe->play (s, f.out);
        benchmark::DoNotOptimize (f.out);
    }
}
BENCHMARK (PlayRelease);

//==============================================================================
// The sine of generation: the fast one against the C library's single-precision sine on the
// generation's argument form (2 pi times the fractional part of the harmonic phase).
std::vector<float> phases()
{
    std::vector<float> p (4096);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = std::fmod (0.0137f * (float) i, 1.0f) - 0.5f;
    return p;
}

template <typename Sine>
void runSine (benchmark::State& state, Sine sine)
{
    const auto p = phases();
    std::vector<float> w (p.size(), 0.0f);
    for (auto _ : state)
    {
        for (size_t i = 0; i < p.size(); ++i)
            w[i] += sine (7.0f * p[i]) * 0.5f;
        benchmark::DoNotOptimize (w.data());
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * (int64_t) p.size());
}

void SineFast (benchmark::State& state)
{
    runSine (state, [] (float t) { return calvor::math::sinTurns (t); });
}
BENCHMARK (SineFast);

void SineCLibrary (benchmark::State& state)
{
    runSine (state, [] (float t) { return std::sin (6.2831855f * (t - std::floor (t))); });
}
BENCHMARK (SineCLibrary);

} // namespace

BENCHMARK_MAIN();
