/*
 * Checks that each vector level of the kernel tables gives the same bits as the portable table,
 * and that the selector picks the right table for a given set of processor features. levels()
 * builds every level by handing choose() made-up features, so all four tables exist on any
 * machine, and it marks which ones the running processor can execute; the parameterised tests skip
 * the rest. Inputs come from seeded generators, so every level sees the same numbers. Reductions
 * are checked against laneSum, which repeats a level's summation order, rather than against the
 * portable sum.
 */
#include "calvor/simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using calvor::CPUTraits;
namespace simd = calvor::simd;

// The reference table: element-wise kernels and fft_step of every level are compared with these
// entries bit for bit.
const simd::Kernels portable = calvor::no_simd::kernels();

namespace
{

// One kernel table under test, with what the reduction check needs to know about it: how many
// partial sums it keeps and whether its multiply-adds round once.
struct Level
{
    std::string name;
    simd::Kernels kernels;
    // Whether the running processor, with its register state, can execute this table; unsupported
    // levels are skipped in the parameterised tests.
    bool supported;
    // Number of partial sums laneSum keeps for this level: 4 for the sse families, 8 for the avx
    // ones.
    int lanes;
    bool fused;
};

// Feature set with sse and sse3 always on and the two flags as given, everything else left at its
// default; it steers choose() to one family whatever the real processor has.
CPUTraits traits (bool fma, bool avx)
{
    CPUTraits t;
    t.sse = t.sse3 = true;
    t.fma = fma;
    t.avx = avx;
    return t;
}

// The sse entry passes false for the register state, so it stays plain sse even on a processor
// with more; fma and avx levels count as supported only when the operating system saves the
// extended state.
std::vector<Level> levels()
{
    const auto cpu = CPUTraits::get();
    const bool state = CPUTraits::extendedStateEnabled();
    const bool sse = cpu.sse && cpu.sse3;

    return {
        { "sse", simd::choose (traits (false, false), false), sse, 4, false },
        { "sse_fma", simd::choose (traits (true, false), true), sse && cpu.fma && state, 4, true },
        { "avx", simd::choose (traits (false, true), true), cpu.avx && state, 8, false },
        { "avx_fma", simd::choose (traits (true, true), true), cpu.avx && cpu.fma && state, 8, true },
    };
}

// A fixed seed gives the same sequence on every run and every level, so a mismatch can be
// reproduced; values lie in [-1, 1).
std::vector<float> randomFloats (std::size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v (n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

// The sum in the order the vector reductions promise: `lanes` partial sums over whole groups,
// combined pairwise, then the rest one by one.
float laneSum (const float* a, const float* b, std::size_t n, int lanes, bool fused)
{
    // Eight slots cover both lane counts; with 4 lanes only the first four are used and the rest
    // stay zero.
    float s[8] = {};
    // n rounded down to a multiple of the lane count. For n = 10 and 4 lanes, whole = 8: elements
    // 0 to 7 go to partial sums, 8 and 9 to the tail.
    const std::size_t whole = n / (std::size_t) lanes * (std::size_t) lanes;

    for (std::size_t i = 0; i < whole; ++i)
    {
        // Element i belongs to lane i mod lanes, as it would sit in a vector register; with 4
        // lanes, elements 0, 4 and 8 share s[0].
        float& acc = s[i % (std::size_t) lanes];
        // Fused levels round product and sum once through std::fma; the others round the product,
        // then the sum.
        acc = fused ? std::fma (a[i], b[i], acc) : acc + a[i] * b[i];
    }

    // Pairs are combined as a tree, so the order of float additions matches the vector reduction
    // exactly; any lane count other than 4 is treated as 8.
    float sum = lanes == 4 ? (s[0] + s[1]) + (s[2] + s[3])
                           : ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));

    // Leftover elements are added one at a time with a separately rounded product, on fused levels
    // too.
    for (std::size_t i = whole; i < n; ++i)
        sum += a[i] * b[i];

    return sum;
}

// memcmp compares bit patterns, so +0 against -0 or differing NaNs count as a mismatch, which a
// float comparison would let through.
void expectSameBits (const std::vector<float>& expected, const std::vector<float>& actual, const std::string& what)
{
    ASSERT_EQ (expected.size(), actual.size());
    // memcmp is not called on empty vectors, whose data() may be null.
    if (! expected.empty())
    {
        EXPECT_EQ (0, std::memcmp (expected.data(), actual.data(), expected.size() * sizeof (float))) << what;
    }
}

class VectorKernels : public testing::TestWithParam<Level>
{
protected:
    void SetUp() override
    {
        // Calling a table the processor cannot execute would stop the test run, so such levels are
        // reported as skipped.
        if (! GetParam().supported)
            GTEST_SKIP() << GetParam().name << " not available on this processor";
    }
};

// Lengths around the vector and loop-pass widths; offset 1 makes every array unaligned.
const std::size_t lengths[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15, 16, 17, 30, 31, 32, 33, 34, 63, 64, 66, 100, 1024, 1030 };

} // namespace

TEST_P (VectorKernels, ElementwiseKernelsMatchPortableBitForBit)
{
    const auto& k = GetParam().kernels;

    for (std::size_t offset : { 0, 1 })
    {
        for (std::size_t n : lengths)
        {
            // Arrays hold n + offset elements and the kernels touch the last n; since whole
            // vectors are compared, a write outside that range also shows as a difference unless
            // the portable kernel makes the same one.
            const auto src = randomFloats (n + offset, 1);
            const auto dst = randomFloats (n + offset, 2);
            const auto b = randomFloats (n + offset, 3);
            const std::string what = GetParam().name + " n=" + std::to_string (n) + " offset=" + std::to_string (offset);

            // Both results start from the same destination copy; each later block resets them the
            // same way before the next kernel.
            auto expect = dst, actual = dst;
            portable.add (expect.data() + offset, src.data() + offset, n);
            k.add (actual.data() + offset, src.data() + offset, n);
            expectSameBits (expect, actual, "add " + what);

            expect = dst, actual = dst;
            portable.add_mul_const (expect.data() + offset, src.data() + offset, 0.3f, n);
            k.add_mul_const (actual.data() + offset, src.data() + offset, 0.3f, n);
            expectSameBits (expect, actual, "add_mul_const " + what);

            expect = dst, actual = dst;
            portable.mul_const (expect.data() + offset, -1.7f, n);
            k.mul_const (actual.data() + offset, -1.7f, n);
            expectSameBits (expect, actual, "mul_const " + what);

            // Fused levels round k * src + dst once.
            expect = dst, actual = dst;
            // For fused levels the portable kernel is not the reference, so the expected values
            // come from std::fma over the same index range.
            if (GetParam().fused)
                for (std::size_t i = offset; i < n + offset; ++i)
                    expect[i] = std::fma (0.7f, src[i], expect[i]);
            else
                portable.mul_const_add (expect.data() + offset, src.data() + offset, 0.7f, n);
            k.mul_const_add (actual.data() + offset, src.data() + offset, 0.7f, n);
            expectSameBits (expect, actual, "mul_const_add " + what);

            expect = dst, actual = dst;
            portable.complex_mul (expect.data() + offset, src.data() + offset, b.data() + offset, n);
            k.complex_mul (actual.data() + offset, src.data() + offset, b.data() + offset, n);
            expectSameBits (expect, actual, "complex_mul " + what);

            expect = dst, actual = dst;
            portable.complex_mul_conj (expect.data() + offset, src.data() + offset, b.data() + offset, n);
            k.complex_mul_conj (actual.data() + offset, src.data() + offset, b.data() + offset, n);
            expectSameBits (expect, actual, "complex_mul_conj " + what);

            // In place: dst may be the first operand.
            auto separate = src, inPlace = src;
            k.complex_mul_conj (separate.data() + offset, src.data() + offset, b.data() + offset, n);
            k.complex_mul_conj (inPlace.data() + offset, inPlace.data() + offset, b.data() + offset, n);
            expectSameBits (separate, inPlace, "complex_mul_conj in place " + what);
        }
    }
}

TEST_P (VectorKernels, FftStepMatchesPortableBitForBit)
{
    for (std::size_t offset : { 0, 1 })
    {
        for (std::size_t n : lengths)
        {
            // data holds 2n floats and w holds n, the sizes fft_step reads for length n.
            const auto data = randomFloats (2 * n + offset, 4);
            const auto w = randomFloats (n + offset, 5);
            auto expect = data, actual = data;

            portable.fft_step (expect.data() + offset, w.data() + offset, n);
            GetParam().kernels.fft_step (actual.data() + offset, w.data() + offset, n);
            expectSameBits (expect, actual, GetParam().name + " fft_step n=" + std::to_string (n));
        }
    }
}

TEST_P (VectorKernels, ReductionsFollowTheirSummationOrder)
{
    const auto& level = GetParam();

    for (std::size_t offset : { 0, 1 })
    {
        for (std::size_t n : lengths)
        {
            // Seeds 6 and 7 differ from the element-wise test, so the reductions see inputs of
            // their own.
            const auto a = randomFloats (n + offset, 6);
            const auto b = randomFloats (n + offset, 7);
            const float expected = laneSum (a.data() + offset, b.data() + offset, n, level.lanes, level.fused);
            const std::string what = level.name + " n=" + std::to_string (n) + " offset=" + std::to_string (offset);

            // Exact equality with laneSum: both entry points must follow the level's summation
            // order, with aligned or unaligned pointers alike.
            EXPECT_EQ (expected, level.kernels.mul_reduce_unaligned (a.data() + offset, b.data() + offset, n)) << what;
            EXPECT_EQ (expected, level.kernels.mul_reduce (a.data() + offset, b.data() + offset, n)) << what;

            // Every level gives the same sum within rounding.
            const double exact = [&] {
                double s = 0.0;
                for (std::size_t i = 0; i < n; ++i)
                    s += (double) a[i + offset] * (double) b[i + offset];
                return s;
            }();
            // A loose bound that grows with length, 1e-5 per term plus one; for n = 1024 it allows
            // about 0.01.
            EXPECT_NEAR (exact, (double) expected, 1.0e-5 * (double) (n + 1)) << what;
        }
    }
}

// Each instantiation is named after its level, so results read as, for example, .../avx_fma.
INSTANTIATE_TEST_SUITE_P (Levels, VectorKernels, testing::ValuesIn (levels()),
    [] (const testing::TestParamInfo<Level>& info) { return info.param.name; });

TEST (VectorKernels, PortableButterflyAndSmallCases)
{
    // d1 = (1, 0), d2 = (0, 1), w = (0, -1): t = (1, 0), so d1 becomes (2, 0) and d2 (0, 0).
    float data[] = { 1.0f, 0.0f, 0.0f, 1.0f };
    const float w[] = { 0.0f, -1.0f };
    portable.fft_step (data, w, 2);
    EXPECT_EQ (data[0], 2.0f);
    EXPECT_EQ (data[1], 0.0f);
    EXPECT_EQ (data[2], 0.0f);
    EXPECT_EQ (data[3], 0.0f);

    const float a[] = { 1.0f, 2.0f };
    const float b[] = { 3.0f, 4.0f };
    float p[2];
    // n counts floats: two floats make one complex number, (1 + 2i)(3 + 4i) = -5 + 10i.
    portable.complex_mul (p, a, b, 2);
    EXPECT_EQ (p[0], -5.0f);
    EXPECT_EQ (p[1], 10.0f);
    portable.complex_mul_conj (p, a, b, 2);
    // Only the imaginary part is checked; -10 is the plain product's imaginary part negated.
    EXPECT_EQ (p[1], -10.0f);

    // A length of zero yields 0 at every level.
    for (const auto& level : levels())
        EXPECT_EQ (0.0f, level.kernels.mul_reduce_unaligned (a, b, 0)) << level.name;
}

TEST (VectorKernels, SelectionFollowsProcessorFeatures)
{
    namespace sse = calvor::sse;
    namespace avx = calvor::avx;

    // Default traits report no features, so every entry is portable.
    CPUTraits none;
    auto k = simd::choose (none, true);
    EXPECT_EQ (k.add, portable.add);
    // The portable table serves its unaligned reduction entry with the same function as
    // mul_reduce.
    EXPECT_EQ (k.mul_reduce_unaligned, portable.mul_reduce);
    EXPECT_EQ (k.fft_step, portable.fft_step);

    // sse3 missing: portable, even with avx features but no saved register state.
    auto noSse3 = traits (true, true);
    noSse3.sse3 = false;
    k = simd::choose (noSse3, false);
    EXPECT_EQ (k.complex_mul_conj, portable.complex_mul_conj);

    // Without the operating system's register state neither avx nor the fused kernels serve.
    k = simd::choose (traits (true, true), false);
    EXPECT_EQ (k.add, sse::kernels().add);
    EXPECT_EQ (k.fft_step, sse::kernels().fft_step);

    // The fused families replace six entries and keep the plain add, add_mul_const and mul_const.
    const auto sseFused = sse::fma::kernels();
    EXPECT_EQ (sseFused.add, sse::kernels().add);
    EXPECT_EQ (sseFused.add_mul_const, sse::kernels().add_mul_const);
    EXPECT_EQ (sseFused.mul_const, sse::kernels().mul_const);
    EXPECT_NE (sseFused.mul_const_add, sse::kernels().mul_const_add);
    EXPECT_NE (sseFused.mul_reduce_unaligned, sse::kernels().mul_reduce_unaligned);
    EXPECT_NE (sseFused.fft_step, sse::kernels().fft_step);

    // Fused without avx: the fused sse entries where they exist, plain sse for the rest.
    k = simd::choose (traits (true, false), true);
    EXPECT_EQ (k.add, sse::kernels().add);
    EXPECT_EQ (k.mul_const_add, sseFused.mul_const_add);
    EXPECT_EQ (k.mul_reduce_unaligned, sseFused.mul_reduce_unaligned);
    EXPECT_EQ (k.fft_step, sseFused.fft_step);

    // avx without fused support gives the plain avx family throughout.
    k = simd::choose (traits (false, true), true);
    EXPECT_EQ (k.add_mul_const, avx::kernels().add_mul_const);
    EXPECT_EQ (k.complex_mul, avx::kernels().complex_mul);

    // With both, mul_const still comes from plain avx, while the fused entries come from avx::fma.
    k = simd::choose (traits (true, true), true);
    EXPECT_EQ (k.mul_const, avx::kernels().mul_const);
    EXPECT_EQ (k.complex_mul_conj, avx::fma::kernels().complex_mul_conj);
    EXPECT_EQ (k.mul_reduce, avx::fma::kernels().mul_reduce);
    EXPECT_NE (k.mul_reduce, avx::kernels().mul_reduce);

    // The lane routines follow the same features, never fused.
    EXPECT_EQ (simd::chooseLanes (none, true).filter_lanes, calvor::no_simd::lanes().filter_lanes);
    EXPECT_EQ (simd::chooseLanes (noSse3, false).copy_reversed, calvor::no_simd::lanes().copy_reversed);
    EXPECT_EQ (simd::chooseLanes (traits (true, true), false).filter_lanes, sse::lanes().filter_lanes);
    // Fused support without avx still selects the plain sse lane routines.
    EXPECT_EQ (simd::chooseLanes (traits (true, false), true).store_reversed, sse::lanes().store_reversed);
    EXPECT_EQ (simd::chooseLanes (traits (true, true), true).copy_scaled, avx::lanes().copy_scaled);

    // The table, and the entry points through it, hold the choice for this processor.
    EXPECT_TRUE (calvor::simd_map);
    // The table and the lane routines it hands out must match a fresh choice made from the real
    // processor features.
    EXPECT_EQ (simd::Table::lanes().filter_lanes,
        simd::chooseLanes (CPUTraits::get(), CPUTraits::extendedStateEnabled()).filter_lanes);
    k = simd::choose (CPUTraits::get(), CPUTraits::extendedStateEnabled());
    const auto& chosen = simd::Table::get();
    EXPECT_EQ (chosen.fft_step, k.fft_step);
    EXPECT_EQ (chosen.mul_reduce_unaligned, k.mul_reduce_unaligned);
    EXPECT_EQ (chosen.add, k.add);

    // The squares of 1 to 9 sum to 285; every partial sum is a small integer held exactly in a
    // float, so the result is the same at any level and in any summation order.
    const float a[] = { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f };
    EXPECT_EQ (285.0f, simd::mul_reduce_unaligned (a, a, 9));
}
