// The quotients of the box filters' window sums: floor((s + half) / d),
// exactly, for every sum a window can reach, with the cheapest arithmetic
// that is exact for all of them.
//
// - Short: sums of 16 bits take the high half of a 16 x 16-bit product,
//   shifted by `shift`, where some m below 2^16 is exact for all of them:
//   with m = ceil(2^k / d) = (2^k + e) / d, x m / 2^k exceeds x / d by
//   x e / (d 2^k), which stays below the 1 / d that separates x / d from the
//   next integer whenever top x e < 2^k. Twice the lanes of 32-bit products.
// - Narrow: where every s + half stays below 2^N, m = ceil(2^(N+l) / d) with
//   2^l >= d gives the quotient as (s + half) x m >> (N + l); taken in 32
//   bits where the product fits them.
// - Reciprocal: x = s + half times c, the smallest float >= 1 / d, then
//   truncated. Where x + d < 2^22 this is exact: x is exact in single
//   precision and x c >= x / d >= q = floor(x / d), so the rounded product
//   is at least the float q; and c < (1 / d)(1 + 2^-23) keeps x c below
//   q + 1 - 1 / (2 d), farther from q + 1 than half the spacing of floats
//   there ((q + 1) 2^-24 <= 2^-2 / d), so it never rounds up to q + 1.
// - Double: the same in double precision, with the smallest double at
//   least 1 / d, for x + d < 2^31 (x as a 32-bit integer): x is exact, and
//   the same two bounds hold with 2^-52 for 2^-23 while (q + 1) d < 2^51.
// - Plain: a division, for sums of 2^30 and more.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "client/vector_clones.h"

namespace qx::utl::box {

enum class DivideKind { Short, Narrow, Reciprocal, Double, Plain };

// The smallest float at least 1 / d, for d below 2^30: with c = f 2^e, f
// of 24 bits, c d >= 1 is f d >= 2^-e, compared in integers.
inline float reciprocal_above(uint64_t d) {
    auto atLeast = [d](float c) {
        int e = 0;
        const double f = std::frexp(static_cast<double>(c), &e);  // c = f 2^e, f in [1/2, 1)
        const auto mantissa = static_cast<uint64_t>(std::ldexp(f, 24));
        return mantissa * d >= (uint64_t{1} << (24 - e));  // c d >= 1; 24 - e <= 54 for d < 2^30
    };
    float c = static_cast<float>(1.0 / static_cast<double>(d));
    while (!atLeast(c)) c = std::nextafter(c, 2.0f);
    while (c > 0 && atLeast(std::nextafter(c, 0.0f))) c = std::nextafter(c, 0.0f);
    return c;
}

// The smallest double at least 1 / d: c d - 1 taken with one rounding
// keeps its sign.
inline double double_reciprocal_above(uint64_t d) {
    const auto dd = static_cast<double>(d);  // d < 2^30: exact
    double c = 1.0 / dd;
    while (std::fma(c, dd, -1.0) < 0) c = std::nextafter(c, 2.0);
    while (std::fma(std::nextafter(c, 0.0), dd, -1.0) >= 0) c = std::nextafter(c, 0.0);
    return c;
}

template <class Acc>
struct Divider {
    Acc d;
    Acc half;
    uint64_t m = 0;
    int32_t shift = 0;
    float reciprocal = 0;
    double reciprocalDouble = 0;
    DivideKind kind = DivideKind::Plain;
    Divider(Acc divisor, bool round, uint64_t largestSum) : d(divisor), half(round ? divisor / 2 : 0) {
        const uint64_t top = largestSum + half;
        if constexpr (sizeof(Acc) == 2) {
            for (int32_t post = 0; post < 16; ++post) {
                const uint64_t k = uint64_t{1} << (16 + post);
                const uint64_t multiplier = (k + d - 1) / d;
                if (multiplier >= (uint64_t{1} << 16)) break;
                if (top * (multiplier * d - k) < k) {
                    m = multiplier;
                    shift = post;
                    kind = DivideKind::Short;
                    return;
                }
            }
        }
        if (top >= (uint64_t{1} << 30)) return;  // keeps m below 2^32
        const int32_t n = static_cast<int32_t>(std::bit_width(top));
        const int32_t l = static_cast<int32_t>(std::bit_width(static_cast<uint64_t>(d) - 1));
        shift = n + l;
        m = ((uint64_t{1} << shift) + d - 1) / d;
        if (top * m <= std::numeric_limits<uint32_t>::max()) {
            kind = DivideKind::Narrow;
            return;
        }
        const uint64_t reach = top + static_cast<uint64_t>(d);
        if (reach < (uint64_t{1} << 22)) {
            kind = DivideKind::Reciprocal;
            reciprocal = reciprocal_above(d);
        } else {  // reach < 2^31: top < 2^30, d <= top
            kind = DivideKind::Double;
            reciprocalDouble = double_reciprocal_above(d);
        }
    }
};

// One quotient per kind, for the kernels below to inline.
struct ShortQuotient {
    uint16_t half, m;
    int32_t shift;
    template <class Acc>
    uint32_t operator()(Acc s) const {
        const auto v = static_cast<uint16_t>(s + half);
        return static_cast<uint32_t>(static_cast<uint16_t>((static_cast<uint32_t>(v) * m) >> 16) >> shift);
    }
};
struct NarrowQuotient {
    uint32_t half, m;
    int32_t shift;
    template <class Acc>
    uint32_t operator()(Acc s) const {
        return ((static_cast<uint32_t>(s) + half) * m) >> shift;
    }
};
// The product with a reciprocal of single (float) or double precision.
template <class R>
struct ProductQuotient {
    uint32_t half;
    R c;
    template <class Acc>
    uint32_t operator()(Acc s) const {
        const auto x = static_cast<int32_t>(static_cast<uint32_t>(s) + half);
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<R>(x) * c));
    }
};
using ReciprocalQuotient = ProductQuotient<float>;
using DoubleQuotient = ProductQuotient<double>;

template <class Acc>
ShortQuotient short_quotient(const Divider<Acc>& v) {
    return {static_cast<uint16_t>(v.half), static_cast<uint16_t>(v.m), v.shift};
}
template <class Acc>
NarrowQuotient narrow_quotient(const Divider<Acc>& v) {
    return {static_cast<uint32_t>(v.half), static_cast<uint32_t>(v.m), v.shift};
}
template <class Acc>
ReciprocalQuotient reciprocal_quotient(const Divider<Acc>& v) {
    return {static_cast<uint32_t>(v.half), v.reciprocal};
}
template <class Acc>
DoubleQuotient double_quotient(const Divider<Acc>& v) {
    return {static_cast<uint32_t>(v.half), v.reciprocalDouble};
}

// out[i] = the quotient of p[i].
template <class T, class Acc, class Q>
QX_VECTOR_CLONES void quotients(const Acc* __restrict p, int64_t n, Q q, T* __restrict out) {
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<T>(q(p[i]));
}

template <class T, class Acc>
void plain_quotients(const Acc* p, int64_t n, Acc half, Acc d, T* out) {
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<T>((p[i] + half) / d);
}

// Calls run(quotient) with the kind's quotient, or returns false for the
// plain division. Each width of sums has only the kinds its sums can take
// (16 bits: at most 2^17 - 1 with the half, so Short, Narrow or Reciprocal;
// 64 bits: sums of 2^32 and more, so Plain), which keeps the kernels built
// for each to those that run; any other takes the plain division, exact
// for all.
template <class Acc, class Run>
bool with_quotient(const Divider<Acc>& v, Run&& run) {
    if constexpr (sizeof(Acc) == 2) {
        if (v.kind == DivideKind::Short) return run(short_quotient(v)), true;
        if (v.kind == DivideKind::Narrow) return run(narrow_quotient(v)), true;
        if (v.kind == DivideKind::Reciprocal) return run(reciprocal_quotient(v)), true;
    } else if constexpr (sizeof(Acc) == 4) {
        if (v.kind == DivideKind::Narrow) return run(narrow_quotient(v)), true;
        if (v.kind == DivideKind::Reciprocal) return run(reciprocal_quotient(v)), true;
        if (v.kind == DivideKind::Double) return run(double_quotient(v)), true;
    }
    return false;
}

// out = the quotients of the sums p, whatever the kind.
template <class T, class Acc>
void divide(const Divider<Acc>& v, const Acc* p, int64_t n, T* out) {
    if (!with_quotient(v, [&](auto q) { quotients<T, Acc>(p, n, q, out); })) plain_quotients<T, Acc>(p, n, v.half, v.d, out);
}

}  // namespace qx::utl::box
