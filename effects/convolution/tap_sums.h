// Weighted sums of shifted sample runs, shared by the kernel filters.
//
// A kernel's nonzero coefficients become taps: tap t multiplies the run of
// samples starting at tapRows[t]. The sums are exact integers. On 8-bit
// samples most products and short sums fit in 16 bits, where a vector unit
// handles twice the lanes of 32-bit arithmetic, so the taps are cut into
// groups whose sums cannot leave the narrow type; each group is summed
// narrow and then added into the wide sum. Integer addition without
// overflow does not depend on the order, so the grouping changes no result.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "client/vector_clones.h"

namespace {

// Taps [0, narrow) are summed in Part, cut into groups ending at groupEnd[g];
// taps [narrow, count) are summed in Acc directly.
template <class Acc, class Part>
struct TapPlan {
    int32_t count = 0;
    int32_t narrow = 0;
    int32_t groups = 0;
    const Acc* weights = nullptr;       // every tap
    const Part* narrowWeights = nullptr;  // taps [0, narrow)
    const int32_t* groupEnd = nullptr;
};

// The narrow type for sums of T: 16 bits for 8-bit samples, 32 bits for
// 16-bit ones whose sums need 64.
template <class T, class Acc>
using PartOf = std::conditional_t<sizeof(T) == 1, int16_t, std::conditional_t<sizeof(Acc) == 8, int32_t, Acc>>;

// Orders the coefficients for a TapPlan: those whose product with the
// largest sample fits Part first, in groups whose bound fits Part, then the
// others. order[t] receives the matrix position of tap t; weights,
// narrowWeights and groupEnd need room for n entries. Returns the number of taps.
template <class Acc, class Part>
int32_t plan_taps(const int32_t* matrix, int64_t n, int64_t maxSample, int32_t* order, Acc* weights,
                  Part* narrowWeights, int32_t* groupEnd, TapPlan<Acc, Part>& plan) {
    int32_t count = 0;
    int32_t groups = 0;
    if constexpr (!std::is_same_v<Acc, Part>) {
        constexpr int64_t kLimit = std::numeric_limits<Part>::max();
        int64_t running = 0;
        for (int64_t t = 0; t < n; ++t) {
            const int64_t m = std::llabs(matrix[t]);
            if (m == 0 || m * maxSample > kLimit) continue;
            if (running + m * maxSample > kLimit) {
                groupEnd[groups++] = count;
                running = 0;
            }
            running += m * maxSample;
            order[count] = static_cast<int32_t>(t);
            narrowWeights[count] = static_cast<Part>(matrix[t]);
            weights[count++] = static_cast<Acc>(matrix[t]);
        }
        if (running > 0) groupEnd[groups++] = count;
    }
    const int32_t narrow = count;
    for (int64_t t = 0; t < n; ++t) {
        const int64_t m = std::llabs(matrix[t]);
        if (m == 0) continue;
        if (!std::is_same_v<Acc, Part> && m * maxSample <= std::numeric_limits<Part>::max()) continue;
        order[count] = static_cast<int32_t>(t);
        weights[count++] = static_cast<Acc>(matrix[t]);
    }
    plan.count = count;
    plan.narrow = narrow;
    plan.groups = groups;
    plan.weights = weights;
    plan.narrowWeights = narrowWeights;
    plan.groupEnd = groupEnd;
    return count;
}

// One pass over a block: sum[p] (= or +=) up to four taps. Kept out of line
// so that the compiler cannot fuse passes of neighbouring taps into one
// wider loop, which it then leaves scalar.
template <class S, class T, int kTaps, bool kAssign>
__attribute__((noinline)) QX_VECTOR_CLONES void tap_pass(S* __restrict sum, const T* __restrict a,
                                                         const T* __restrict b, const T* __restrict c,
                                                         const T* __restrict d, const S* w, int32_t len) {
    const S wa = w[0], wb = kTaps > 1 ? w[1] : S{0}, wc = kTaps > 2 ? w[2] : S{0}, wd = kTaps > 3 ? w[3] : S{0};
    for (int32_t p = 0; p < len; ++p) {
        S v = kAssign ? S{0} : sum[p];
        v = static_cast<S>(v + wa * static_cast<S>(a[p]));
        if constexpr (kTaps > 1) v = static_cast<S>(v + wb * static_cast<S>(b[p]));
        if constexpr (kTaps > 2) v = static_cast<S>(v + wc * static_cast<S>(c[p]));
        if constexpr (kTaps > 3) v = static_cast<S>(v + wd * static_cast<S>(d[p]));
        sum[p] = v;
    }
}

// sum[p] (= or +=) the taps [t0, t1) over len samples, four taps per pass
// so that the running sum stays in a register across them.
template <class S, class T>
void sum_taps(S* sum, const T* const* rows, const S* w, int32_t t0, int32_t t1, int32_t start, int32_t len,
              bool assign) {
    int32_t t = t0;
    auto at = [&](int32_t i) { return rows[i] + start; };
    if (assign && t < t1) {
        const int32_t k = std::min(4, t1 - t);
        if (k == 4) tap_pass<S, T, 4, true>(sum, at(t), at(t + 1), at(t + 2), at(t + 3), w + t, len);
        if (k == 3) tap_pass<S, T, 3, true>(sum, at(t), at(t + 1), at(t + 2), nullptr, w + t, len);
        if (k == 2) tap_pass<S, T, 2, true>(sum, at(t), at(t + 1), nullptr, nullptr, w + t, len);
        if (k == 1) tap_pass<S, T, 1, true>(sum, at(t), nullptr, nullptr, nullptr, w + t, len);
        t += k;
    }
    for (; t + 3 < t1; t += 4) tap_pass<S, T, 4, false>(sum, at(t), at(t + 1), at(t + 2), at(t + 3), w + t, len);
    if (t1 - t == 3) tap_pass<S, T, 3, false>(sum, at(t), at(t + 1), at(t + 2), nullptr, w + t, len);
    if (t1 - t == 2) tap_pass<S, T, 2, false>(sum, at(t), at(t + 1), nullptr, nullptr, w + t, len);
    if (t1 - t == 1) tap_pass<S, T, 1, false>(sum, at(t), nullptr, nullptr, nullptr, w + t, len);
}

// out[p] = rule(sum of the plan's taps at p) for p in [0, n). Blocks of
// samples keep the sums in small stack arrays, so each pass runs over
// contiguous samples and no row-long accumulator is needed.
template <class T, class Acc, class Part, class Rule>
QX_VECTOR_CLONES void correlate_row(const T* const* tapRows, const TapPlan<Acc, Part>& plan, T* out, int32_t n,
                                    const Rule& rule) {
    constexpr int32_t kBlock = 1024;
    alignas(64) Acc sums[kBlock];
    alignas(64) Part parts[std::is_same_v<Acc, Part> ? 1 : kBlock];
    for (int32_t start = 0; start < n; start += kBlock) {
        const int32_t len = std::min(kBlock, n - start);
        bool empty = true;
        if constexpr (!std::is_same_v<Acc, Part>) {
            int32_t t0 = 0;
            for (int32_t g = 0; g < plan.groups; ++g) {
                const int32_t t1 = plan.groupEnd[g];
                sum_taps<Part, T>(parts, tapRows, plan.narrowWeights, t0, t1, start, len, true);
                if (empty) {
                    for (int32_t p = 0; p < len; ++p) sums[p] = static_cast<Acc>(parts[p]);
                } else {
                    for (int32_t p = 0; p < len; ++p) sums[p] = static_cast<Acc>(sums[p] + parts[p]);
                }
                empty = false;
                t0 = t1;
            }
        }
        if (plan.narrow < plan.count) {
            sum_taps<Acc, T>(sums, tapRows, plan.weights, plan.narrow, plan.count, start, len, empty);
            empty = false;
        }
        if (empty) std::fill(sums, sums + len, Acc{0});
        rule.finish(sums, out + start, len);
    }
}

// Widens a row read at offset `left` pixels into its padding: `left` copies of
// the first pixel before it, `right` copies of the last pixel after it.
template <class T>
void replicate_edges(T* padded, int32_t width, int32_t channels, int32_t left, int32_t right) {
    const T* first = padded + static_cast<int64_t>(left) * channels;
    const T* last = padded + static_cast<int64_t>(left + width - 1) * channels;
    for (int32_t x = 0; x < left; ++x)
        for (int32_t c = 0; c < channels; ++c) padded[static_cast<int64_t>(x) * channels + c] = first[c];
    T* after = padded + static_cast<int64_t>(left + width) * channels;
    for (int32_t x = 0; x < right; ++x)
        for (int32_t c = 0; c < channels; ++c) after[static_cast<int64_t>(x) * channels + c] = last[c];
}

}  // namespace
