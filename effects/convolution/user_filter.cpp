// A caller's rectangular kernel with a free anchor: weighted sum, or the
// largest or smallest product over the kernel. The bitmap is re-stored top
// down for the call so that the kernel applies as the picture is seen.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"
#include "tap_sums.h"

namespace {

constexpr const char* kModule = "effects/convolution/user_filter";

using qx::fx::RestoredOrientation;
using qx::fx::RowEngine;
using qx::fx::RowRing;
using qx::fx::TrackedBlock;

template <class T>
struct Limits;
template <>
struct Limits<uint8_t> {
    static constexpr int64_t kMax = 255;
    static constexpr int64_t kStop = 25500;
};
template <>
struct Limits<uint16_t> {
    static constexpr int64_t kMax = 65535;
    static constexpr int64_t kStop = 6553500;
};

struct Kernel {
    int32_t width, height, cx, cy, divisor, bias, type;
    const int32_t* matrix;  // the effect's copy
    bool plainRank = false;  // maximum or minimum whose scan can never stop early
    bool uniform = false;    // ... and every coefficient the same, 0 or more
};

// With one coefficient c >= 0 over the whole rectangle, the product of the
// largest (smallest) sample is the largest (smallest) product, so the filter
// is a plain maximum or minimum of the samples, done apart over columns and
// rows, followed by a table from that sample to the stored result.
template <class T>
struct RankRows {
    T* padded;       // the window rows combined, edges repeated
    const T* table;  // kMax + 1 results; null for the identity
};

template <class T>
QX_VECTOR_CLONES void max_into(T* __restrict a, const T* __restrict b, int64_t n) {
    for (int64_t i = 0; i < n; ++i) a[i] = a[i] < b[i] ? b[i] : a[i];
}

template <class T>
QX_VECTOR_CLONES void min_into(T* __restrict a, const T* __restrict b, int64_t n) {
    for (int64_t i = 0; i < n; ++i) a[i] = b[i] < a[i] ? b[i] : a[i];
}

// a[i] = best of a[i] and a[i + shift], in place: forward, the partner has
// not been changed yet.
template <class T>
QX_VECTOR_CLONES void max_shifted(T* a, int64_t shift, int64_t n) {
    for (int64_t i = 0; i < n; ++i) a[i] = a[i] < a[i + shift] ? a[i + shift] : a[i];
}

template <class T>
QX_VECTOR_CLONES void min_shifted(T* a, int64_t shift, int64_t n) {
    for (int64_t i = 0; i < n; ++i) a[i] = a[i + shift] < a[i] ? a[i + shift] : a[i];
}

template <class T>
QX_VECTOR_CLONES void max_of(T* __restrict a, const T* __restrict b, const T* __restrict c, int64_t n) {
    for (int64_t i = 0; i < n; ++i) a[i] = b[i] < c[i] ? c[i] : b[i];
}

template <class T>
QX_VECTOR_CLONES void min_of(T* __restrict a, const T* __restrict b, const T* __restrict c, int64_t n) {
    for (int64_t i = 0; i < n; ++i) a[i] = c[i] < b[i] ? c[i] : b[i];
}

template <class T>
void rank_row(const Kernel& k, const RankRows<T>& work, T* const* window, T* out, int32_t width, int32_t channels,
              int32_t x0, int32_t x1) {
    const bool maximum = k.type == 1;
    const int64_t ch = channels;
    // The padded row holds columns x0 - cx .. x1 - 1 - cx + width - 1; those
    // inside the picture combine the window rows, those outside repeat its
    // edge (a window that reaches out takes the edge pixel, already inside).
    const int64_t lo = int64_t{x0} - k.cx;
    const int64_t count = int64_t{x1} - x0 + k.width - 1;
    const int64_t first = std::clamp<int64_t>(lo, 0, width - 1);
    const int64_t last = std::clamp<int64_t>(lo + count - 1, 0, width - 1);
    const int64_t n = (last - first + 1) * ch;
    T* p = work.padded;
    T* v = p + (first - lo) * ch;
    if (k.height == 1) {
        KrnMemCopy(v, window[0] + first * ch, n * static_cast<int64_t>(sizeof(T)));
    } else {
        if (maximum)
            max_of(v, window[0] + first * ch, window[1] + first * ch, n);
        else
            min_of(v, window[0] + first * ch, window[1] + first * ch, n);
        for (int32_t i = 2; i < k.height; ++i) {
            if (maximum)
                max_into(v, window[i] + first * ch, n);
            else
                min_into(v, window[i] + first * ch, n);
        }
    }
    for (int64_t q = 0; q < first - lo; ++q)
        for (int64_t c = 0; c < ch; ++c) p[q * ch + c] = v[c];
    const T* end = v + n - ch;
    for (int64_t q = last + 1 - lo; q < count; ++q)
        for (int64_t c = 0; c < ch; ++c) p[q * ch + c] = end[c];
    // Windows of 1, 2, 4 ... columns, then two overlapping ones cover k.width.
    int64_t span = 1;
    while (2 * span <= k.width) {
        const int64_t m = (count - 2 * span + 1) * ch;
        if (maximum)
            max_shifted(p, span * ch, m);
        else
            min_shifted(p, span * ch, m);
        span *= 2;
    }
    const int64_t samples = (int64_t{x1} - x0) * ch;
    T* o = out + int64_t{x0} * ch;
    const T* second = p + (k.width - span) * ch;
    for (int64_t i = 0; i < samples; ++i) {
        const T a = p[i], b = second[i];
        o[i] = maximum ? (a < b ? b : a) : (b < a ? b : a);
    }
    if (work.table != nullptr)
        for (int64_t i = 0; i < samples; ++i) o[i] = work.table[o[i]];
}

// A maximum stops early only on a product above the limit, a minimum only on
// one of 0 or less reached before a smaller one: without such products the
// order of the scan does not matter.
template <class T>
bool plain_rank(const Kernel& k) {
    const int64_t n = static_cast<int64_t>(k.width) * k.height;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t m = k.matrix[i];
        if (k.type == 1 && m * Limits<T>::kMax > Limits<T>::kStop) return false;
        if (k.type == 2 && m < 0) return false;
    }
    return true;
}

// One output row from the window rows (top to bottom) over columns x0..x1-1.
template <class T>
void filter_row(const Kernel& k, T* const* window, T* out, int64_t* acc, int32_t width, int32_t channels, int32_t x0,
                int32_t x1) {
    constexpr int64_t kMax = Limits<T>::kMax;
    constexpr int64_t kStop = Limits<T>::kStop;
    const int64_t n = static_cast<int64_t>(x1 - x0) * channels;
    auto column = [&](int64_t x) { return std::clamp<int64_t>(x, 0, width - 1); };
    if (k.type == 0) {
        std::fill(acc, acc + n, int64_t{0});
        for (int32_t i = 0; i < k.height; ++i) {
            const T* row = window[i];
            for (int32_t j = 0; j < k.width; ++j) {
                const int64_t m = k.matrix[static_cast<int64_t>(i) * k.width + j];
                if (m == 0) continue;
                const int64_t shift = int64_t{j} - k.cx;
                // Left part, middle part without clamping, right part.
                const int64_t midFirst = std::clamp<int64_t>(-shift, x0, x1);
                const int64_t midEnd = std::clamp<int64_t>(int64_t{width} - shift, midFirst, x1);
                for (int32_t c = 0; c < channels; ++c) {
                    for (int64_t x = x0; x < midFirst; ++x)
                        acc[(x - x0) * channels + c] += m * row[column(x + shift) * channels + c];
                    for (int64_t x = midEnd; x < x1; ++x)
                        acc[(x - x0) * channels + c] += m * row[column(x + shift) * channels + c];
                }
                const T* src = row + shift * channels;
                for (int64_t i2 = midFirst * channels; i2 < midEnd * channels; ++i2)
                    acc[i2 - int64_t{x0} * channels] += m * src[i2];
            }
        }
        T* o = out + static_cast<int64_t>(x0) * channels;
        for (int64_t i = 0; i < n; ++i) {
            if constexpr (sizeof(T) == 1) {
                o[i] = static_cast<T>(std::clamp<int64_t>(k.bias + acc[i] / k.divisor, 0, kMax));
            } else {
                // The quotient is not truncated before the bias is added.
                const double v = static_cast<double>(k.bias) + static_cast<double>(acc[i]) / k.divisor;
                o[i] = static_cast<T>(std::clamp(v, 0.0, 65535.0));
            }
        }
        return;
    }
    const bool maximum = k.type == 1;
    if (k.plainRank) {
        // No product can end the scan early: the plain maximum (from 0) or
        // minimum (from the limit), one kernel element at a time over the row.
        std::fill(acc, acc + n, maximum ? int64_t{0} : kStop);
        for (int32_t i = 0; i < k.height; ++i) {
            const T* row = window[i];
            for (int32_t j = 0; j < k.width; ++j) {
                const int64_t m = k.matrix[static_cast<int64_t>(i) * k.width + j];
                const int64_t shift = int64_t{j} - k.cx;
                const int64_t midFirst = std::clamp<int64_t>(-shift, x0, x1);
                const int64_t midEnd = std::clamp<int64_t>(int64_t{width} - shift, midFirst, x1);
                auto take = [&](int64_t& a, int64_t p) { a = maximum ? std::max(a, p) : std::min(a, p); };
                for (int32_t c = 0; c < channels; ++c) {
                    for (int64_t x = x0; x < midFirst; ++x)
                        take(acc[(x - x0) * channels + c], m * row[column(x + shift) * channels + c]);
                    for (int64_t x = midEnd; x < x1; ++x)
                        take(acc[(x - x0) * channels + c], m * row[column(x + shift) * channels + c]);
                }
                const T* src = row + shift * channels;
                int64_t* a = acc - int64_t{x0} * channels;
                if (maximum)
                    for (int64_t i2 = midFirst * channels; i2 < midEnd * channels; ++i2) a[i2] = std::max(a[i2], m * src[i2]);
                else
                    for (int64_t i2 = midFirst * channels; i2 < midEnd * channels; ++i2) a[i2] = std::min(a[i2], m * src[i2]);
            }
        }
        T* o = out + static_cast<int64_t>(x0) * channels;
        for (int64_t i = 0; i < n; ++i) o[i] = static_cast<T>(std::clamp<int64_t>(k.bias + acc[i] / k.divisor, 0, kMax));
        return;
    }
    // Maximum and minimum scan the products row by row, left to right, and
    // stop early, so the scan order is part of the result.
    for (int64_t x = x0; x < x1; ++x)
        for (int32_t c = 0; c < channels; ++c) {
            int64_t best = maximum ? 0 : kStop;
            bool done = false;
            for (int32_t i = 0; i < k.height && !done; ++i) {
                const T* row = window[i];
                const int32_t* mrow = k.matrix + static_cast<int64_t>(i) * k.width;
                for (int32_t j = 0; j < k.width; ++j) {
                    const int64_t p = int64_t{mrow[j]} * row[column(x - k.cx + j) * channels + c];
                    if (maximum) {
                        if (p > best) best = p;
                        if (best > kStop) {
                            done = true;
                            break;
                        }
                    } else {
                        if (p < best) best = p;
                        if (best <= 0) {
                            done = true;
                            break;
                        }
                    }
                }
            }
            out[x * channels + c] = static_cast<T>(std::clamp<int64_t>(k.bias + best / k.divisor, 0, kMax));
        }
}

// The weighted sum's result: on 8-bit samples the bias plus the integer
// quotient truncated toward zero, on 16-bit ones the bias plus the quotient
// in double precision, clamped and then truncated. With |sum| + |divisor| at
// most 2^24 (2^53) the single (double) precision quotient truncates to the
// integer one: q d + r with 0 <= r < d is at most (q + 1) - 1/d, and
// rounding adds at most (q + 1) 2^-24 (2^-53) <= 1/d.
template <class T, class Acc>
struct WeightedRule {
    int32_t divisor;
    int32_t bias;
    int64_t bound;  // largest |sum|

    void finish(const Acc* sums, T* out, int32_t n) const {
        const int64_t reach = bound + std::llabs(int64_t{divisor});
        if constexpr (sizeof(T) == 2) {
            if (reach <= (int64_t{1} << 24)) {
                // The double rule is clamp(bias + floor(s / d)): the quotient
                // does not cross an integer in double precision, and bias +
                // s / d then lies strictly between the same two integers as
                // bias + floor(s / d) and bias + floor(s / d) + 1, farther
                // from both than half a unit in the last place while
                // 3 |s| + 65539 |d| < 2^53 (beyond 2^16 from the clamp range
                // the clamp decides alone). With |s| + |d| <= 2^24 the
                // single-precision quotient has the same floor, by the
                // argument above, so the rule runs in 8 lanes instead of 4.
                const float d = static_cast<float>(divisor);
                const int32_t b = std::clamp<int32_t>(bias, -(1 << 25), 1 << 25);
                if (b <= 0) {
                    // The floor and the truncation differ only on a negative
                    // quotient, where both give a result of 0 or less once
                    // a bias of 0 or less is added: the clamp makes it 0 either way.
                    for (int32_t p = 0; p < n; ++p) {
                        const auto t = static_cast<int32_t>(static_cast<float>(sums[p]) / d);
                        out[p] = static_cast<T>(std::clamp<int32_t>(t + b, 0, 65535));
                    }
                    return;
                }
                for (int32_t p = 0; p < n; ++p) {
                    const float q = static_cast<float>(sums[p]) / d;
                    auto t = static_cast<int32_t>(q);
                    t -= static_cast<float>(t) > q ? 1 : 0;
                    out[p] = static_cast<T>(std::clamp<int32_t>(t + b, 0, 65535));
                }
                return;
            }
            for (int32_t p = 0; p < n; ++p) {
                const double v = static_cast<double>(bias) + static_cast<double>(sums[p]) / divisor;
                out[p] = static_cast<T>(std::clamp(v, 0.0, 65535.0));
            }
        } else if (reach <= (int64_t{1} << 24)) {
            // |q| <= 2^24, so a bias beyond 2^25 decides the clamp alone either way.
            const float d = static_cast<float>(divisor);
            const int32_t b = std::clamp<int32_t>(bias, -(1 << 25), 1 << 25);
            for (int32_t p = 0; p < n; ++p) {
                const auto q = static_cast<int32_t>(static_cast<float>(sums[p]) / d);
                out[p] = static_cast<T>(std::clamp<int32_t>(q + b, 0, 255));
            }
        } else if (reach <= (int64_t{1} << 53)) {
            for (int32_t p = 0; p < n; ++p) {
                const auto q = static_cast<int64_t>(static_cast<double>(sums[p]) / divisor);
                out[p] = static_cast<T>(std::clamp<int64_t>(q + bias, 0, 255));
            }
        } else {
            for (int32_t p = 0; p < n; ++p)
                out[p] = static_cast<T>(std::clamp<int64_t>(bias + static_cast<int64_t>(sums[p]) / divisor, 0, 255));
        }
    }
};

// Largest |sum| of a weighted kernel on samples up to maxSample, or
// kTooLarge when it would not fit in 62 bits.
constexpr int64_t kTooLarge = int64_t{1} << 62;
int64_t weighted_bound(const Kernel& k, int64_t maxSample) {
    const int64_t n = static_cast<int64_t>(k.width) * k.height;
    int64_t total = 0;
    for (int64_t i = 0; i < n; ++i) {
        total += std::llabs(int64_t{k.matrix[i]});
        if (total > kTooLarge / maxSample) return kTooLarge;
    }
    return total * maxSample;
}

// What one worker needs for its bands: the ring of rows and its window, the
// output row, and the sums, padded row or tap rows of the kernel's form.
template <class T>
struct Scratch {
    RowRing<T> ring{kModule, __LINE__};
    TrackedBlock<T*> window{kModule, __LINE__};
    TrackedBlock<T> output{kModule, __LINE__}, padded{kModule, __LINE__};
    TrackedBlock<int64_t> acc{kModule, __LINE__};
    TrackedBlock<const T*> tapRows{kModule, __LINE__};
};

// Acc is the weighted sums' type when `planned`: the weighted kernel then
// runs as taps over ring rows widened by the kernel's reach on both sides.
// Output rows depend only on the rows as they were, so bands of rows run on
// several threads, each worker with its own ring.
template <class T, class Acc>
int32_t run(RowEngine& engine, BitmapDescriptor* bitmap, const Kernel& k, bool planned, int64_t bound) {
    const int32_t channels = engine.channels();
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    const int64_t ch = channels;
    const int64_t padLeft = planned ? k.cx : 0;
    const int64_t padRight = planned ? int64_t{k.width} - 1 - k.cx : 0;
    const int64_t bufferBytes =
        static_cast<int64_t>(engine.row_bytes()) + 4 * channels + (padLeft + padRight) * ch * int64_t{sizeof(T)};
    const RECT rect = qx::fx::work_rect(bitmap);
    // Output row y reads rows y - CenterY .. y - CenterY + MatrixHeight - 1.
    constexpr int32_t kMaxHalo = 1 << 20;
    const int32_t reach = std::min(std::max(k.cy, k.height - 1 - k.cy), height);
    const int32_t halo = std::min(reach, kMaxHalo);
    const int32_t threads = reach > kMaxHalo ? 1 : KrnCallThreads();
    std::vector<Scratch<T>> scratch(static_cast<size_t>(UtlRowBandWorkers(rect.top, rect.bottom, halo, threads)));
    using Part = PartOf<T, Acc>;
    const int64_t elements = static_cast<int64_t>(k.width) * k.height;
    for (Scratch<T>& w : scratch) {
        if (!w.ring.allocate(k.height, bufferBytes) || !w.window.allocate(k.height)) return FX_ERR_NO_MEMORY;
        if (!planned && !w.acc.allocate(static_cast<int64_t>(width) * channels)) return FX_ERR_NO_MEMORY;
        if (planned && !w.tapRows.allocate(elements)) return FX_ERR_NO_MEMORY;
    }
    TrackedBlock<Acc> weights(kModule, __LINE__);
    TrackedBlock<Part> narrowWeights(kModule, __LINE__);
    TrackedBlock<int32_t> tapIndex(kModule, __LINE__), groupEnd(kModule, __LINE__);
    TapPlan<Acc, Part> plan;
    if (planned) {
        if (!weights.allocate(elements) || !narrowWeights.allocate(elements) || !tapIndex.allocate(elements) ||
            !groupEnd.allocate(elements))
            return FX_ERR_NO_MEMORY;
        plan_taps<Acc, Part>(k.matrix, elements, Limits<T>::kMax, tapIndex.get(), weights.get(), narrowWeights.get(),
                             groupEnd.get(), plan);
    }
    const WeightedRule<T, Acc> rule{k.divisor, k.bias, bound};
    for (Scratch<T>& w : scratch) {
        w.output.adopt(UtlRowAllocBuffer(engine.get()));
        if (!w.output) return FX_ERR_NO_MEMORY;
    }
    TrackedBlock<T> table(kModule, __LINE__);
    const T* rankTable = nullptr;
    if (k.uniform) {
        for (Scratch<T>& w : scratch)
            if (!w.padded.allocate((static_cast<int64_t>(width) + k.width) * channels)) return FX_ERR_NO_MEMORY;
        if (!table.allocate(Limits<T>::kMax + 1)) return FX_ERR_NO_MEMORY;
        const int64_t c = k.matrix[0];
        bool identity = true;
        for (int64_t s = 0; s <= Limits<T>::kMax; ++s) {
            const int64_t best = k.type == 1 ? c * s : std::min(Limits<T>::kStop, c * s);
            table[s] = static_cast<T>(std::clamp<int64_t>(k.bias + best / k.divisor, 0, Limits<T>::kMax));
            identity = identity && table[s] == s;
        }
        rankTable = identity ? nullptr : table.get();
    }

    int32_t r = engine.begin_confined();
    if (r != FX_SUCCESS) return r;
    if (rect.left >= rect.right || rect.top >= rect.bottom) return FX_SUCCESS;

    auto band = [&](HROWBAND rows, int32_t y0, int32_t y1, int32_t worker) -> int32_t {
        Scratch<T>& w = scratch[static_cast<size_t>(worker)];
        RowRing<T>& ring = w.ring;
        const RankRows<T> rank{w.padded.get(), rankTable};
        // Rows enter the ring slots in turn, starting with y0 - CenterY.
        int64_t nextRow = int64_t{y0} - k.cy;
        int64_t slot = 0;
        auto read_next = [&]() -> int32_t {
            const int32_t row = static_cast<int32_t>(std::clamp<int64_t>(nextRow, 0, height - 1));
            const int32_t rr = UtlBandRead(rows, ring[slot] + padLeft * ch, row);
            if (planned)
                replicate_edges(ring[slot], width, channels, static_cast<int32_t>(padLeft),
                                static_cast<int32_t>(padRight));
            ++nextRow;
            slot = (slot + 1) % k.height;
            return rr;
        };
        int32_t rr = FX_SUCCESS;
        for (int32_t i = 0; i + 1 < k.height; ++i)
            if ((rr = read_next()) != FX_SUCCESS) return rr;
        int32_t centre = k.height / 2;
        for (int32_t y = y0; y < y1; ++y) {
            if ((rr = read_next()) != FX_SUCCESS) return rr;
            UtlRingToWindow(reinterpret_cast<void* const*>(ring.slots()), reinterpret_cast<void**>(w.window.get()),
                            k.height, centre);
            centre = (centre + 1) % k.height;
            // Rows stored as the samples themselves take the output where
            // they lie: the ring already holds every row this one is read as.
            T* out = static_cast<T*>(UtlBandAccess(rows, y));
            const bool inPlace = out != nullptr;
            T* const* window = w.window.get();
            if (!inPlace) {
                out = w.output.get();
                // Columns outside the rectangle keep their pixels.
                if (rect.left > 0 || rect.right < width) KrnMemCopy(out, window[k.cy] + padLeft * ch, engine.row_bytes());
            }
            if (planned) {
                // Tap (i, j) of output column x reads column x - cx + j of window row i,
                // stored at x + j in the widened row.
                for (int32_t t = 0; t < plan.count; ++t)
                    w.tapRows[t] = window[tapIndex[t] / k.width] + (int64_t{rect.left} + tapIndex[t] % k.width) * ch;
                correlate_row<T, Acc, Part>(w.tapRows.get(), plan, out + int64_t{rect.left} * ch,
                                            static_cast<int32_t>((int64_t{rect.right} - rect.left) * ch), rule);
            } else if (k.uniform)
                rank_row<T>(k, rank, window, out, width, channels, rect.left, rect.right);
            else
                filter_row<T>(k, window, out, w.acc.get(), width, channels, rect.left, rect.right);
            if ((rr = inPlace ? UtlBandCommit(rows, y) : UtlBandWrite(rows, out, y)) != FX_SUCCESS) return rr;
        }
        return FX_SUCCESS;
    };
    return qx::fx::run_bands(engine.get(), rect.top, rect.bottom, halo, threads, band);
}

// Weighted sums run in 32 bits where they cannot overflow them, in 64 where
// those hold them; the rest keeps the one-coefficient-at-a-time form.
template <class T>
int32_t run_picked(RowEngine& engine, BitmapDescriptor* bitmap, const Kernel& k) {
    const int64_t bound = k.type == 0 ? weighted_bound(k, Limits<T>::kMax) : kTooLarge;
    if (bound < (int64_t{1} << 31)) return run<T, int32_t>(engine, bitmap, k, true, bound);
    return run<T, int64_t>(engine, bitmap, k, bound < kTooLarge, bound);
}

int32_t filter_picture(BitmapDescriptor* bitmap, const UserFilter* filter) {
    const int64_t elements = static_cast<int64_t>(filter->MatrixWidth) * filter->MatrixHeight;
    TrackedBlock<int32_t> matrix(kModule, __LINE__);
    if (!matrix.allocate(elements)) return FX_ERR_NO_MEMORY;
    KrnMemCopy(matrix.get(), filter->Matrix, elements * 4);
    Kernel k{filter->MatrixWidth, filter->MatrixHeight, filter->CenterX, filter->CenterY,
                   filter->Divisor,     filter->Bias,         filter->Type,    matrix.get()};
    RowEngine engine;
    int32_t r = engine.open(bitmap, 2);
    if (r != FX_SUCCESS) return r;
    const bool same = std::all_of(k.matrix, k.matrix + elements, [&](int32_t m) { return m == k.matrix[0]; });
    r = qx::fx::by_sample_type(engine.sample_bits(), [&](auto sample) {
        using T = decltype(sample);
        k.plainRank = k.type != 0 && plain_rank<T>(k);
        k.uniform = k.plainRank && same && k.matrix[0] >= 0;
        return run_picked<T>(engine, bitmap, k);
    });
    if (r != FX_SUCCESS) return r;
    KrnBitmapChanged(bitmap);
    return FX_SUCCESS;
}

int32_t user_filter(BitmapDescriptor* bitmap, const UserFilter* filter) {
    const int32_t checked = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NO_BITMAP);
    if (checked != FX_SUCCESS) return checked;
    if (filter == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (filter->StructSize != QX_USER_FILTER_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    // Sizes below 1 and anchors outside the kernel are refused, not only 0
    // and anchors past the end.
    if (filter->MatrixHeight < 1 || filter->MatrixWidth < 1) return FX_ERR_INVALID_PARAMETER;
    if (filter->CenterY >= filter->MatrixHeight || filter->CenterX >= filter->MatrixWidth ||
        filter->CenterY < 0 || filter->CenterX < 0)
        return FX_ERR_INVALID_PARAMETER;
    if (filter->Divisor == 0) return FX_ERR_INVALID_PARAMETER;
    if (filter->Type < 0 || filter->Type > 2) return FX_ERR_INVALID_PARAMETER;

    RestoredOrientation order(bitmap);
    int32_t r = order.begin();
    if (r != FX_SUCCESS) return r;
    return order.finish(filter_picture(bitmap, filter));
}
}  // namespace

QX_API int32_t Qx_UserFilterBitmap(BitmapDescriptor* bitmap, const UserFilter* filter) {
    return qx::fx::c_boundary([&] { return user_filter(bitmap, filter); });
}
