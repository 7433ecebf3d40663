// The box filters' quotients against the integer division, for every sum a
// window can reach: each divisor the filters pick a multiply or a product
// with a reciprocal in single or double precision for, over all of
// 0 .. n^2 x the largest sample, floored and rounded.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "box_quotients.h"

namespace {

using qx::utl::box::DivideKind;
using qx::utl::box::Divider;

// Runs the kernel over every sum in blocks and compares each quotient with
// one counted up alongside (no division in the reference).
template <class T, class Acc>
void expect_exact_for_every_sum(int32_t n, bool round, std::set<DivideKind>& kinds) {
    const uint64_t d = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
    const uint64_t top = d * std::numeric_limits<T>::max();
    const Divider<Acc> divider(static_cast<Acc>(d), round, top);
    kinds.insert(divider.kind);
    const uint64_t half = round ? d / 2 : 0;
    constexpr int64_t kBlock = 1 << 16;
    std::vector<Acc> sums(kBlock);
    std::vector<T> out(kBlock);
    uint64_t q = half / d, r = half % d;  // of the sum 0
    for (uint64_t start = 0; start <= top; start += kBlock) {
        const int64_t count = static_cast<int64_t>(std::min<uint64_t>(kBlock, top + 1 - start));
        for (int64_t i = 0; i < count; ++i) sums[static_cast<size_t>(i)] = static_cast<Acc>(start + static_cast<uint64_t>(i));
        qx::utl::box::divide<T, Acc>(divider, sums.data(), count, out.data());
        for (int64_t i = 0; i < count; ++i) {
            if (out[static_cast<size_t>(i)] != q) {
                FAIL() << "n=" << n << (round ? " rounded" : " floored") << " kind " << static_cast<int>(divider.kind)
                       << ": sum " << start + static_cast<uint64_t>(i) << " gives " << +out[static_cast<size_t>(i)]
                       << ", not " << q;
            }
            if (++r == d) r = 0, ++q;
        }
    }
}

TEST(BoxQuotients, EverySumOfEveryPickedDivisorIsExact) {
    std::set<DivideKind> kinds;
    // 8-bit sides up to 16 keep 16-bit sums; then 32-bit ones, up to the
    // widest the filters divide with a product in single precision and
    // beyond it, in double precision.
    for (int32_t n = 1; n <= 16; ++n)
        for (bool round : {false, true}) expect_exact_for_every_sum<uint8_t, uint16_t>(n, round, kinds);
    for (int32_t n : {17, 31, 61, 64, 65, 127, 128, 129, 201, 257})
        for (bool round : {false, true}) expect_exact_for_every_sum<uint8_t, uint32_t>(n, round, kinds);
    for (int32_t n : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 61})
        for (bool round : {false, true}) expect_exact_for_every_sum<uint16_t, uint32_t>(n, round, kinds);
    for (DivideKind k : {DivideKind::Short, DivideKind::Narrow, DivideKind::Reciprocal, DivideKind::Double})
        EXPECT_EQ(kinds.count(k), 1u) << "no divisor above took kind " << static_cast<int>(k);
}

// The reciprocal is the smallest float at least 1 / d: one float below it
// falls short, itself does not.
TEST(BoxQuotients, TheReciprocalIsTheSmallestFloatAtLeastTheInverse) {
    for (uint64_t d : {1ull, 2ull, 3ull, 49ull, 3721ull, 16129ull, 40401ull, (1ull << 22) - 3, (1ull << 29) + 11}) {
        const float c = qx::utl::box::reciprocal_above(d);
        EXPECT_GE(static_cast<long double>(c) * static_cast<long double>(d), 1.0L) << d;
        EXPECT_LT(static_cast<long double>(std::nextafter(c, 0.0f)) * static_cast<long double>(d), 1.0L) << d;
    }
}

}  // namespace
