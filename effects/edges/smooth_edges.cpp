// Smooth edges: samples that differ strongly from a blurred copy are pulled
// toward it by the scaled difference plus the threshold; weak differences
// keep the sample, so flat areas and fine texture survive.
//
// The blur is written straight from the bitmap into a bitmap of its layout
// (no copy of the bitmap is blurred), and the rows are then changed where
// they lie. 8-bit samples take the rule in integers over whole rows where
// that form gives the rule's every value for the call, else a table of
// them. 16-bit ones keep the rule in doubles for the samples it moves: the
// differences small enough to keep the sample are told apart a vector at a
// time.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/blank_like.h"
#include "common/entry_checks.h"
#include "client/vector_clones.h"
#include "common/guards.h"
#include "edges/edge_masks.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/edges/smooth_edges";

using qx::fx::RowEngine;
using qx::fx::SilencedProgress;
using qx::fx::TrackedBlock;
using qx::fx::WorkingBitmap;

// The rule for sample v against its blurred sample b (engine units).
inline int32_t smoothed(int32_t v, int32_t b, double g, double t, double top) {
    const int32_t o = v - b;
    const double change = o * g;
    if (std::fabs(change) <= t) return v;
    const double pulled = v - change - t * (o > 0 ? 1 : -1) + 0.5;
    return static_cast<int32_t>(std::trunc(std::clamp(pulled, 0.0, top)));
}

// What a call's rows share: the rule's factors, the largest difference
// every smaller one of which keeps its sample (whichever its sign), and for
// 8-bit samples the rule's value of every sample and blurred sample.
struct Rule {
    double g = 0, t = 0, top = 0;
    int32_t kept = 0;
    const uint8_t* table = nullptr;  // [v * 256 + b]
    bool integer = false;            // the table is the integer form below
    uint32_t amount = 0, threshold = 0;
};

// The rule in integers, for 8-bit samples: with a = |o|, the pulled sample
// is v - floor((a amount + 100 t + 49) / 100) for o > 0 and
// v + floor((a amount + 100 t + 50) / 100) for o < 0, limited to 0..255,
// which is v - o g - t sign(o) + 0.5 truncated, done in exact fractions.
// Used only where it gives every entry of the call's table of the rule in
// doubles. Every quantity fits 16 bits (a amount + 100 t + 50 <= 51050), so the
// vectoriser takes 16 samples a vector; the quotient by 100 is that by 4 and
// then by 25 as a product's high half, exact below 43690.
inline uint8_t integer_rule(uint8_t v, uint8_t b, uint16_t amount, uint16_t threshold100, uint16_t kept) {
    const int16_t o = static_cast<int16_t>(v - b);
    const uint16_t a = static_cast<uint16_t>(o < 0 ? -o : o);
    const auto x = static_cast<uint16_t>(a * amount + threshold100 + (o > 0 ? 49 : 50));
    const auto high = static_cast<uint16_t>((static_cast<uint32_t>(x >> 2) * 41944u) >> 16);
    const auto q = static_cast<int16_t>(high >> 4);
    const int16_t pulled = o > 0 ? static_cast<int16_t>(v - q) : static_cast<int16_t>(v + q);
    const auto limited = static_cast<uint8_t>(std::clamp<int16_t>(pulled, 0, 255));
    return a <= kept ? v : limited;
}

QX_VECTOR_CLONES void smooth_bytes(uint8_t* __restrict row, const uint8_t* __restrict blurred, int64_t n,
                                   uint16_t amount, uint16_t threshold100, uint16_t kept) {
    for (int64_t i = 0; i < n; ++i) row[i] = integer_rule(row[i], blurred[i], amount, threshold100, kept);
}

Rule make_rule(uint32_t amount, uint32_t threshold, int32_t sampleBits) {
    Rule rule;
    rule.g = amount / 100.0;
    rule.t = threshold;
    rule.top = sampleBits == 16 ? 65535.0 : 255.0;
    const int32_t most = static_cast<int32_t>(rule.top);
    // The rule keeps a sample while |o g| <= t, the same for o and -o.
    while (rule.kept < most && std::fabs((rule.kept + 1) * rule.g) <= rule.t) ++rule.kept;
    return rule;
}

// True when some of the n samples differs from its blurred sample by more
// than `kept`.
template <class T>
bool any_change(const T* __restrict row, const T* __restrict blurred, int64_t n, int32_t kept) {
    int32_t most = 0;
    for (int64_t i = 0; i < n; ++i) {
        const int32_t d = static_cast<int32_t>(row[i]) - static_cast<int32_t>(blurred[i]);
        most = std::max(most, d < 0 ? -d : d);
    }
    return most > kept;
}

template <class T>
void smooth_row(T* row, const T* blurred, int64_t first, int64_t last, const Rule& rule) {
    if constexpr (sizeof(T) == 1) {
        if (rule.integer) {
            smooth_bytes(row + first, blurred + first, last - first, static_cast<uint16_t>(rule.amount),
                         static_cast<uint16_t>(100 * rule.threshold), static_cast<uint16_t>(rule.kept));
            return;
        }
    }
    constexpr int64_t kChunk = 64;
    for (int64_t at = first; at < last; at += kChunk) {
        const int64_t end = std::min(last, at + kChunk);
        if (!any_change(row + at, blurred + at, end - at, rule.kept)) continue;
        for (int64_t i = at; i < end; ++i) {
            const int32_t v = row[i], b = blurred[i];
            if (v - b <= rule.kept && b - v <= rule.kept) continue;
            if constexpr (sizeof(T) == 1)
                row[i] = rule.table[v * 256 + b];
            else
                row[i] = static_cast<T>(smoothed(v, b, rule.g, rule.t, rule.top));
        }
    }
}

// Rows first .. last-1: each from its own row and the blurred bitmap's,
// both where they lie when the engines allow it.
template <class T>
int32_t smooth_rows(HROWBAND band, HROWENGINE blurredRows, int32_t first, int32_t last, const RECT& rc,
                    int64_t channels, const Rule& rule, HROWENGINE target) {
    TrackedBlock<T> row(kModule, __LINE__), blurred(kModule, __LINE__);
    int32_t r = FX_SUCCESS;
    for (int32_t y = first; y < last; ++y) {
        const T* b = static_cast<const T*>(UtlRowView(blurredRows, y));
        if (b == nullptr) {
            if (!blurred) blurred.adopt(UtlRowAllocBuffer(blurredRows));
            if (!blurred) return FX_ERR_NO_MEMORY;
            if ((r = UtlRowRead(blurredRows, blurred.get(), y, 0, 0)) != FX_SUCCESS) return r;
            b = blurred.get();
        }
        if (T* direct = static_cast<T*>(UtlBandAccess(band, y)); direct != nullptr) {
            smooth_row(direct, b, rc.left * channels, rc.right * channels, rule);
            if ((r = UtlBandCommit(band, y)) != FX_SUCCESS) return r;
            continue;
        }
        if (!row) row.adopt(UtlRowAllocBuffer(target));
        if (!row) return FX_ERR_NO_MEMORY;
        if ((r = UtlBandRead(band, row.get(), y)) != FX_SUCCESS) return r;
        smooth_row(row.get(), b, rc.left * channels, rc.right * channels, rule);
        if ((r = UtlBandWrite(band, row.get(), y)) != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

// The rows in bands on the call's threads.
int32_t run(BitmapDescriptor* bitmap, RowEngine& target, RowEngine& blurred, uint32_t amount, uint32_t threshold) {
    const int32_t bits = target.sample_bits();
    Rule rule = make_rule(amount, threshold, bits);
    TrackedBlock<uint8_t> table(kModule, __LINE__);
    if (bits == 8) {
        if (!table.allocate(256 * 256)) return FX_ERR_NO_MEMORY;
        rule.amount = amount;
        rule.threshold = threshold;
        rule.integer = true;
        for (int32_t v = 0; v < 256; ++v)
            for (int32_t b = 0; b < 256; ++b) {
                const int32_t value = smoothed(v, b, rule.g, rule.t, rule.top);
                table[v * 256 + b] = static_cast<uint8_t>(value);
                rule.integer = rule.integer && integer_rule(static_cast<uint8_t>(v), static_cast<uint8_t>(b),
                                                            static_cast<uint16_t>(amount),
                                                            static_cast<uint16_t>(100 * threshold),
                                                            static_cast<uint16_t>(rule.kept)) == value;
            }
        rule.table = table.get();
    }
    if (const int32_t r = target.begin_confined(51, 100); r != FX_SUCCESS) return r;
    const RECT rc = qx::fx::work_rect(bitmap);
    const int64_t channels = target.channels();
    return qx::fx::run_bands(target.get(), rc.top, rc.bottom, 0, KrnCallThreads(),
                             [&](HROWBAND band, int32_t first, int32_t last, int32_t) {
                                 return qx::fx::by_sample_type(bits, [&](auto s) {
                                     return smooth_rows<decltype(s)>(band, blurred.get(), first, last, rc, channels,
                                                                     rule, target.get());
                                 });
                             });
}

// The blur of the bitmap, in its order: written into a fresh bitmap of its
// layout, or, for layouts a fresh bitmap does not reproduce, a copy blurred.
int32_t blur(BitmapDescriptor* blurred, BitmapDescriptor* bitmap) {
    bool blank = false;
    {
        SilencedProgress silenced;
        int32_t r = qx::fx::blank_like(blurred, bitmap, &blank);
        if (r != FX_SUCCESS) return r;
        if (!blank) {
            if (blurred->Flags & BITMAP_ALLOCATED) KrnFreeBitmap(blurred);
            r = KrnChangeOrientation(blurred, bitmap, QX_BITMAP_STRUCT_SIZE, ORIENTATION_TOP_LEFT, 7);
            if (r != FX_SUCCESS) return r;
        }
    }
    return blank ? UtlBlurInto(blurred, bitmap, 1) : UtlBlur(blurred, 1, 1, 2);
}

int32_t smooth(BitmapDescriptor* bitmap, uint32_t amount, uint32_t threshold) {
    const int32_t checked = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NULL_ARGUMENT);
    if (checked != FX_SUCCESS) return checked;
    if (threshold >= static_cast<uint32_t>(UtlLevelCount(bitmap)) || amount > 100) return FX_ERR_INVALID_PARAMETER;
    // Without pixel data there is nothing to copy or blur.
    if (!qx::fx::is_allocated(bitmap)) return FX_ERR_NO_BITMAP;

    return qx::fx::edges::in_picture_order(bitmap, [&]() -> int32_t {
        // The blur is made in the order the bitmap now has, so that its rows
        // and the bitmap's are the same picture rows.
        WorkingBitmap blurred;
        int32_t r = blur(blurred.get(), bitmap);
        if (r != FX_SUCCESS) return r;
        RowEngine target, blurredRows;
        if ((r = target.open(bitmap, 2)) != FX_SUCCESS) return r;
        if ((r = blurredRows.open(blurred.get(), 2)) != FX_SUCCESS) return r;
        if (target.sample_bits() != blurredRows.sample_bits() || target.channels() != blurredRows.channels())
            return FX_ERR_INVALID_PARAMETER;
        if (target.sample_bits() != 8 && target.sample_bits() != 16) return FX_ERR_INVALID_PARAMETER;
        r = run(bitmap, target, blurredRows, amount, threshold);
        if (r != FX_SUCCESS) return r;
        KrnBitmapChanged(bitmap);
        return FX_SUCCESS;
    });
}

}  // namespace

QX_API int32_t Qx_SmoothEdgesBitmap(BitmapDescriptor* bitmap, uint32_t amount, uint32_t threshold) {
    return qx::fx::c_boundary([&] { return smooth(bitmap, amount, threshold); });
}
