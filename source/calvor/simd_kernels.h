#pragma once

// The vector kernels, written once over a vector type V and instantiated in one file per
// instruction level (simd_sse.cpp, simd_sse_fma.cpp, simd_avx.cpp, simd_avx_fma.cpp), each
// compiled with that level's flags (cmake/simd.cmake). V wraps one register type:
//   Reg, width                      the register and its number of floats
//   load, store, broadcast, zero    unaligned loads and stores
//   add, sub, mul                   lane by lane, each rounded
//   madd (a, b, c)                  a * b + c, for registers and for single floats: rounded
//                                   twice in the plain types, once in the fused ones
//   addsub (a, b)                   a - b in the even lanes, a + b in the odd ones
//   dupEven, dupOdd, swapPairs      (x0, x0, x2, x2 ...), (x1, x1, x3, x3 ...), (x1, x0, x3, x2 ...)
//   negate, negateOdd               flip the sign of every lane, of the odd (imaginary) lanes
//   reverse                         the lanes in the opposite order
//   sum                             the lanes added pairwise: (s0 + s1) + (s2 + s3), and so on
// Everything here has internal linkage: the files are compiled for different instruction
// sets, and the linker must never pick one file's copy of a shared function for another.

#include "calvor/simd.h"
#include "calvor/simd_scalar.h"

namespace calvor::vec
{
namespace
{
// Calls body (i) at every whole vector, four per loop pass, and returns where the floats that
// fill no whole vector begin.
template <class V, class Body>
inline std::size_t forEachVector (std::size_t n, Body&& body) noexcept
{
    constexpr std::size_t w = V::width;
    std::size_t i = 0;

    for (const std::size_t passEnd = n - n % (4 * w); i < passEnd; i += 4 * w)
    {
        body (i);
        body (i + w);
        body (i + 2 * w);
        body (i + 3 * w);
    }
    for (; i + w <= n; i += w)
        body (i);

    return i;
}

template <class V>
void add (float* dst, const float* src, std::size_t n) noexcept
{
    std::size_t i = forEachVector<V> (n, [=] (std::size_t j) {
        V::store (dst + j, V::add (V::load (src + j), V::load (dst + j)));
    });
    for (; i < n; ++i)
        dst[i] = src[i] + dst[i];
}

template <class V>
void mulConstAdd (float* dst, const float* src, float k, std::size_t n) noexcept
{
    const auto kv = V::broadcast (k);
    std::size_t i = forEachVector<V> (n, [=] (std::size_t j) {
        V::store (dst + j, V::madd (kv, V::load (src + j), V::load (dst + j)));
    });
    for (; i < n; ++i)
        dst[i] = V::madd (k, src[i], dst[i]);
}

template <class V>
void addMulConst (float* dst, const float* src, float k, std::size_t n) noexcept
{
    const auto kv = V::broadcast (k);
    std::size_t i = forEachVector<V> (n, [=] (std::size_t j) {
        V::store (dst + j, V::mul (V::add (V::load (dst + j), V::load (src + j)), kv));
    });
    for (; i < n; ++i)
        dst[i] = (dst[i] + src[i]) * k;
}

template <class V>
void mulConst (float* dst, float k, std::size_t n) noexcept
{
    const auto kv = V::broadcast (k);
    std::size_t i = forEachVector<V> (n, [=] (std::size_t j) {
        V::store (dst + j, V::mul (kv, V::load (dst + j)));
    });
    for (; i < n; ++i)
        dst[i] = k * dst[i];
}

// Lane j of the accumulator collects the products with index j (mod width) in index order;
// the floats past the last whole vector are added one by one, each product rounded. With its
// unaligned loads this serves both mul_reduce and mul_reduce_unaligned.
template <class V>
float mulReduce (const float* a, const float* b, std::size_t n) noexcept
{
    auto acc = V::zero();
    const std::size_t i = forEachVector<V> (n, [&] (std::size_t j) {
        acc = V::madd (V::load (a + j), V::load (b + j), acc);
    });
    const float sum = V::sum (acc);
    return i < n ? scalar::addProducts (sum, a, b, i, n) : sum;
}

// Every product is rounded before the pairs are summed, in the fused types too, so that all
// levels agree with the portable kernels to the bit.
template <class V>
typename V::Reg complexProduct (typename V::Reg a, typename V::Reg b) noexcept
{
    const auto t1 = V::mul (a, V::dupEven (b));
    const auto t2 = V::mul (V::swapPairs (a), V::dupOdd (b));
    return V::addsub (t1, t2);
}

template <class V, bool Conj>
void complexMul (float* dst, const float* a, const float* b, std::size_t n) noexcept
{
    const std::size_t i = forEachVector<V> (n, [=] (std::size_t j) {
        const auto r = complexProduct<V> (V::load (a + j), V::load (b + j));
        V::store (dst + j, Conj ? V::negateOdd (r) : r);
    });
    if (i < n)
        scalar::complexMul<Conj> (dst, a, b, i, n);
}

template <class V>
void fftStep (float* data, const float* w, std::size_t n) noexcept
{
    float* d1 = data;
    float* d2 = data + n;
    const std::size_t i = forEachVector<V> (n, [=] (std::size_t j) {
        const auto t = complexProduct<V> (V::load (d2 + j), V::load (w + j));
        const auto x = V::load (d1 + j);
        V::store (d2 + j, V::sub (x, t));
        V::store (d1 + j, V::add (x, t));
    });
    if (i < n)
        scalar::butterflies (d1, d2, w, i, n);
}

template <class V>
simd::Kernels plainKernels() noexcept
{
    return { add<V>, mulConstAdd<V>, addMulConst<V>, mulConst<V>, mulReduce<V>, mulReduce<V>,
        complexMul<V, false>, complexMul<V, true>, fftStep<V> };
}

// The fused family keeps the plain family's add, add_mul_const and mul_const.
template <class V>
simd::Kernels fusedKernels (simd::Kernels plain) noexcept
{
    plain.mul_const_add = mulConstAdd<V>;
    plain.mul_reduce = mulReduce<V>;
    plain.mul_reduce_unaligned = mulReduce<V>;
    plain.complex_mul = complexMul<V, false>;
    plain.complex_mul_conj = complexMul<V, true>;
    plain.fft_step = fftStep<V>;
    return plain;
}
} // namespace
} // namespace calvor::vec
