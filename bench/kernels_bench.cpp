// Cost of each vector kernel, at every instruction level this processor offers and at the portable
// level as the reference, over the lengths the reverb uses: 32 (the direct-form head's dot
// product), 256 and 4096 floats. Names read entry/level/length.

#include "calvor/dsp/alignedbuffer.h"
#include "calvor/simd.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace
{
namespace simd = calvor::simd;
using calvor::CPUTraits;
using calvor::dsp::AlignedBuffer;

struct Level
{
    const char* name;
    bool available;
    bool fma, avx;
};

// Sized for fft_step, which reads and writes 2n floats of data and n of twiddles.
struct Arrays
{
    explicit Arrays (std::size_t n)
        : dst (2 * n),
          a (2 * n),
          b (2 * n),
          zeros (n)
    {
        std::mt19937 rng (11);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        for (std::size_t i = 0; i < 2 * n; ++i)
        {
            dst[i] = dist (rng);
            a[i] = dist (rng);
            b[i] = dist (rng);
        }
    }

    AlignedBuffer dst, a, b, zeros;
};

// The constants keep the arrays that a kernel rewrites in place bounded over millions of calls
// (no overflow, no denormals), so that every pass costs what a pass on music would.
using Call = void (*) (const simd::Kernels&, Arrays&, std::size_t);

struct Entry
{
    const char* name;
    Call call;
};

const Entry entries[] = {
    { "add", [] (const simd::Kernels& k, Arrays& x, std::size_t n) { k.add (x.dst.data(), x.a.data(), n); } },
    { "mul_const_add", [] (const simd::Kernels& k, Arrays& x, std::size_t n) { k.mul_const_add (x.dst.data(), x.a.data(), 1.0e-3f, n); } },
    { "add_mul_const", [] (const simd::Kernels& k, Arrays& x, std::size_t n) { k.add_mul_const (x.dst.data(), x.a.data(), 0.5f, n); } },
    { "mul_const", [] (const simd::Kernels& k, Arrays& x, std::size_t n) { k.mul_const (x.dst.data(), 1.0f, n); } },
    { "mul_reduce", [] (const simd::Kernels& k, Arrays& x, std::size_t n) { benchmark::DoNotOptimize (k.mul_reduce (x.a.data(), x.b.data(), n)); } },
    { "mul_reduce_unaligned", [] (const simd::Kernels& k, Arrays& x, std::size_t n) { benchmark::DoNotOptimize (k.mul_reduce_unaligned (x.a.data() + 1, x.b.data() + 3, n)); } },
    { "complex_mul", [] (const simd::Kernels& k, Arrays& x, std::size_t n) { k.complex_mul (x.dst.data(), x.a.data(), x.b.data(), n); } },
    { "complex_mul_conj", [] (const simd::Kernels& k, Arrays& x, std::size_t n) { k.complex_mul_conj (x.dst.data(), x.a.data(), x.b.data(), n); } },
    // Zero twiddles keep the butterflies from doubling the data on every pass.
    { "fft_step", [] (const simd::Kernels& k, Arrays& x, std::size_t n) { k.fft_step (x.dst.data(), x.zeros.data(), n); } },
};

void registerAll()
{
    const auto cpu = CPUTraits::get();
    const bool state = CPUTraits::extendedStateEnabled();
    const bool sse = cpu.sse && cpu.sse3;
    const bool fma = cpu.fma && state;
    const bool avx = cpu.avx && state;
    const Level levels[] = {
        { "portable", true, false, false },
        { "sse", sse, false, false },
        { "sse_fma", sse && fma, true, false },
        { "avx", avx, false, true },
        { "avx_fma", avx && fma, true, true },
    };

    for (const auto& entry : entries)
    {
        for (const auto& level : levels)
        {
            if (! level.available)
                continue;

            CPUTraits forced;
            forced.sse = forced.sse3 = level.name != std::string ("portable");
            forced.fma = level.fma;
            forced.avx = level.avx;
            const auto kernels = simd::choose (forced, true);

            for (const std::size_t n : { 32, 256, 4096 })
            {
                const auto name = std::string (entry.name) + "/" + level.name + "/" + std::to_string (n);
                benchmark::RegisterBenchmark (name.c_str(), [kernels, n, call = entry.call] (benchmark::State& s) {
                    Arrays arrays (n);
                    for (auto _ : s)
                    {
                        call (kernels, arrays, n);
                        benchmark::ClobberMemory();
                    }
                    s.SetItemsProcessed ((std::int64_t) s.iterations() * (std::int64_t) n);
                });
            }
        }
    }
}

} // namespace

int main (int argc, char** argv)
{
    registerAll();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
