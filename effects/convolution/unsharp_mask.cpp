// Unsharp mask: adds back the scaled difference between each sample and a
// blurred copy, with a soft threshold. In colour mode 2, 8-bit colour rows
// are sharpened on the luminance component of a reversible transform only,
// which avoids colour fringes along edges.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/blank_like.h"
#include "common/entry_checks.h"
#include "common/guards.h"
#include "client/vector_clones.h"
#include "qx/effects.h"
#include "sharpen_rule.h"

namespace {

constexpr const char* kModule = "effects/convolution/unsharp_mask";

using qx::fx::RestoredOrientation;
using qx::fx::RowEngine;
using qx::fx::SilencedProgress;
using qx::fx::TrackedBlock;
using qx::fx::TrackedDescriptor;

using qx::fx::sharpen::FixedRule;
using qx::fx::sharpen::Rule;

// The rule without branches: the same operations on the same doubles, so
// the same results, for the vectoriser.
inline int32_t branch_free_rule(int32_t s, int32_t b, double gain, double threshold, double maxValue) {
    const int32_t d = s - b;
    const double scaled = static_cast<double>(d) * gain;
    const double signed_threshold = d > 0 ? threshold : (d < 0 ? -threshold : 0.0);
    double v = ((scaled + static_cast<double>(s)) - signed_threshold) + 0.5;
    v = v < 0.0 ? 0.0 : (v > maxValue ? maxValue : v);
    const int32_t out = static_cast<int32_t>(v);
    return std::fabs(scaled) > threshold ? out : s;
}

QX_VECTOR_CLONES void sharpen_deep(uint16_t* __restrict row, const uint16_t* __restrict blurred, int64_t n,
                                   double gain, double threshold, double maxValue) {
    for (int64_t i = 0; i < n; ++i)
        row[i] = static_cast<uint16_t>(branch_free_rule(row[i], blurred[i], gain, threshold, maxValue));
}

// 8-bit samples: the rule for every (sample, blurred) pair, once per call,
// a sample's 256 pairs at a time.
QX_VECTOR_CLONES void sharpen_table(uint8_t* __restrict table, double gain, double threshold) {
    for (int32_t s = 0; s < 256; ++s)
        for (int32_t b = 0; b < 256; ++b)
            table[s * 256 + b] = static_cast<uint8_t>(branch_free_rule(s, b, gain, threshold, 255.0));
}

void sharpen_bytes(uint8_t* row, const uint8_t* blurred, int64_t first, int64_t end, const uint8_t* table) {
    for (int64_t i = first; i < end; ++i) row[i] = table[row[i] * 256 + blurred[i]];
}

// The rule's steps in single precision, without branches: 8 lanes of a vector
// unit instead of a scattered table load per sample. It is used only when it
// gives every entry of the call's table (checked on all 65536 pairs), so the
// results are the table's.
inline int32_t single_rule(int32_t s, int32_t b, float gain, float threshold) {
    const int32_t d = s - b;
    const float scaled = static_cast<float>(d) * gain;
    const float signedThreshold = d > 0 ? threshold : (d < 0 ? -threshold : 0.0f);
    float v = ((scaled + static_cast<float>(s)) - signedThreshold) + 0.5f;
    v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    const int32_t out = static_cast<int32_t>(v);
    return std::fabs(scaled) > threshold ? out : s;
}

// The check holds for the rows only where every single-precision step
// rounds to single precision alone: no wider intermediate values (x87) and no
// fused multiply-add the compiler might form in one place and not the other.
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ == 0 && !defined(__FP_FAST_FMAF)
constexpr bool kSingleRuleExact = true;
#else
constexpr bool kSingleRuleExact = false;
#endif

bool single_rule_matches(const uint8_t* table, float gain, float threshold) {
    if (!kSingleRuleExact) return false;
    for (int32_t s = 0; s < 256; ++s)
        for (int32_t b = 0; b < 256; ++b)
            if (single_rule(s, b, gain, threshold) != table[s * 256 + b]) return false;
    return true;
}

// The 16-bit form, where it gives every entry of the call's table.
QX_VECTOR_CLONES bool fixed_rule_matches(const uint8_t* __restrict table, FixedRule rule) {
    uint8_t row[256];
    for (int32_t s = 0; s < 256; ++s) {
        for (int32_t b = 0; b < 256; ++b) row[b] = rule(static_cast<uint8_t>(s), static_cast<uint8_t>(b));
        if (std::memcmp(row, table + s * 256, sizeof row) != 0) return false;
    }
    return true;
}

QX_VECTOR_CLONES void sharpen_bytes_fixed(uint8_t* __restrict row, const uint8_t* __restrict blurred, int64_t n,
                                          FixedRule rule) {
    for (int64_t i = 0; i < n; ++i) row[i] = rule(row[i], blurred[i]);
}

QX_VECTOR_CLONES void sharpen_bytes_single(uint8_t* __restrict row, const uint8_t* __restrict blurred, int64_t n,
                                           float gain, float threshold) {
    for (int64_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(single_rule(row[i], blurred[i], gain, threshold));
}

int32_t sharpen_rows(BitmapDescriptor* bitmap, BitmapDescriptor* blurredCopy, int32_t amount, int32_t threshold,
                     int32_t colorType, bool asStored);

// What one worker needs for its bands: a row, its blurred row, and both as
// components in colour mode 2.
struct Scratch {
    TrackedBlock<uint8_t> row{kModule, __LINE__}, blurred{kModule, __LINE__};
    TrackedBlock<int16_t> rowParts{kModule, __LINE__}, blurredParts{kModule, __LINE__};
};

int32_t unsharp_mask(BitmapDescriptor* bitmap, int32_t amount, int32_t radius, int32_t threshold, int32_t colorType) {
    if (bitmap == nullptr || !qx::fx::is_allocated(bitmap)) return FX_ERR_NO_BITMAP;
    const int32_t checked = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NO_BITMAP);
    if (checked != FX_SUCCESS) return checked;
    if (radius <= 0 || amount < 0 || (colorType != 1 && colorType != 2)) return FX_ERR_INVALID_PARAMETER;
    const int32_t bpp = bitmap->BitsPerPixel;
    const bool deep = ((bpp == 12 || bpp == 16) && KrnGrayKind(bitmap) != 0) || bpp == 48 || bpp == 64;
    if (threshold < 0 || threshold > (deep ? 65535 : 255)) return FX_ERR_INVALID_PARAMETER;

    TrackedDescriptor copy(kModule, __LINE__);
    if (!copy.allocate()) return FX_ERR_NO_MEMORY;
    bool blank = false;
    {
        SilencedProgress quiet;
        KrnInitBitmap(copy.get(), QX_BITMAP_STRUCT_SIZE, 0, 0, 0);
        const int32_t r = qx::fx::blank_like(copy.get(), bitmap, &blank);
        if (r != FX_SUCCESS) return r;
        if (!blank) {
            copy.release_pixels();
            KrnInitBitmap(copy.get(), QX_BITMAP_STRUCT_SIZE, 0, 0, 0);
            if (const int32_t c = KrnCopyBitmap(copy.get(), bitmap, QX_BITMAP_STRUCT_SIZE); c != FX_SUCCESS) return c;
        }
    }
    RestoredOrientation order(bitmap);
    int32_t r = blank ? UtlBlurInto(copy.get(), bitmap, radius) : UtlBlur(copy.get(), radius, colorType, 2);
    if (r != FX_SUCCESS) return r;
    // The blurred copy is stored as the bitmap is, and each sample depends
    // only on itself and its blurred sample: stored rows pair up as they
    // lie, without turning both pictures to top-down and back (three passes
    // over the picture, 2.4 to 4.2 times the call's time). The turn is kept
    // where the rows' order is seen: a region, given in picture rows, and a
    // progress callback that may stop the call part-way, unless stored rows
    // are the picture's rows in their order (top-down, mirrored or not).
    void* userData = nullptr;
    const int32_t stored = bitmap->Orientation & 0xFF;
    const bool asStored =
        DisHasRegion(bitmap) == 0 && (stored == ORIENTATION_TOP_LEFT || stored == ORIENTATION_TOP_RIGHT ||
                                      KrnGetProgressCallback(&userData) == nullptr);
    if (asStored) return sharpen_rows(bitmap, copy.get(), amount, threshold, colorType, true);
    if ((r = order.begin()) != FX_SUCCESS) return r;
    return order.finish(sharpen_rows(bitmap, copy.get(), amount, threshold, colorType, false));
}

int32_t sharpen_rows(BitmapDescriptor* bitmap, BitmapDescriptor* blurredCopy, int32_t amount, int32_t threshold,
                     int32_t colorType, bool asStored) {
    int32_t r = FX_SUCCESS;
    if (!asStored && blurredCopy->Orientation != 1) {
        r = KrnChangeOrientation(nullptr, blurredCopy, QX_BITMAP_STRUCT_SIZE, 1, 0);
        if (r != FX_SUCCESS) return r;
    }
    RowEngine engine, blurredEngine;
    if ((r = engine.open(bitmap, 2)) != FX_SUCCESS) return r;
    if ((r = blurredEngine.open(blurredCopy, 2)) != FX_SUCCESS) return r;
    const int32_t bits = engine.sample_bits();
    const int32_t channels = engine.channels();
    const int32_t rowBytes = engine.row_bytes();
    const bool components = colorType == 2 && bits == 8 && channels == 3;
    const RECT rect = qx::fx::work_rect(bitmap);
    // Each row depends only on itself and its blurred row: bands of rows
    // run on several threads, each worker with its own rows.
    const int32_t threads = KrnCallThreads();
    std::vector<Scratch> scratch(static_cast<size_t>(UtlRowBandWorkers(rect.top, rect.bottom, 0, threads)));
    for (Scratch& w : scratch) {
        w.row.adopt(UtlRowAllocBuffer(engine.get()));
        if (!w.row) return FX_ERR_NO_MEMORY;
        w.blurred.adopt(UtlRowAllocBuffer(blurredEngine.get()));
        if (!w.blurred) return FX_ERR_NO_MEMORY;
        if (components && (!w.rowParts.allocate_bytes(4 * int64_t{rowBytes}) ||
                           !w.blurredParts.allocate_bytes(4 * int64_t{rowBytes})))
            return FX_ERR_NO_MEMORY;
    }
    r = engine.begin_confined(51, 100);
    if (r != FX_SUCCESS) return r;

    const Rule rule{static_cast<double>(amount) / 100.0, threshold, bits == 16 ? 65535.0 : 255.0};
    TrackedBlock<uint8_t> table(kModule, __LINE__);
    const float singleGain = static_cast<float>(rule.gain);
    const float singleThreshold = static_cast<float>(threshold);
    FixedRule fixedRule;
    bool fixed = false, single = false;
    if (bits == 8 && !components) {
        if (!table.allocate_bytes(256 * 256)) return FX_ERR_NO_MEMORY;
        sharpen_table(table.get(), rule.gain, static_cast<double>(rule.threshold));
        fixedRule = FixedRule::of(amount, rule);
        fixed = fixed_rule_matches(table.get(), fixedRule);
        single = !fixed && single_rule_matches(table.get(), singleGain, singleThreshold);
    }
    const int64_t first = int64_t{channels} * rect.left;
    const int64_t end = int64_t{channels} * rect.right;
    auto band = [&](HROWBAND rows, int32_t y0, int32_t y1, int32_t worker) -> int32_t {
        Scratch& w = scratch[static_cast<size_t>(worker)];
        for (int32_t y = y0; y < y1; ++y) {
            // Rows stored as the samples themselves are used where they lie.
            auto* row = static_cast<uint8_t*>(UtlBandAccess(rows, y));
            const bool inPlace = row != nullptr;
            int32_t rr = FX_SUCCESS;
            if (!inPlace) {
                row = w.row.get();
                if ((rr = UtlBandRead(rows, row, y)) != FX_SUCCESS) return rr;
            }
            auto* blurred = static_cast<const uint8_t*>(UtlRowView(blurredEngine.get(), y));
            if (blurred == nullptr) {
                if ((rr = UtlRowRead(blurredEngine.get(), w.blurred.get(), y, 0, 0)) != FX_SUCCESS) return rr;
                blurred = w.blurred.get();
            }
            if (bits == 16) {
                sharpen_deep(reinterpret_cast<uint16_t*>(row) + first, reinterpret_cast<const uint16_t*>(blurred) + first,
                             end - first, rule.gain, static_cast<double>(rule.threshold), rule.maxValue);
            } else if (components) {
                UtlRowToComponents(row, w.rowParts.get(), rowBytes);
                UtlRowToComponents(blurred, w.blurredParts.get(), rowBytes);
                int16_t* p = w.rowParts.get();
                const int16_t* q = w.blurredParts.get();
                for (int64_t x = rect.left; x < rect.right; ++x)
                    p[3 * x + 2] = static_cast<int16_t>(rule(p[3 * x + 2], q[3 * x + 2]));
                UtlComponentsToRow(row, w.rowParts.get(), rowBytes);
            } else if (fixed) {
                sharpen_bytes_fixed(row + first, blurred + first, end - first, fixedRule);
            } else if (single) {
                sharpen_bytes_single(row + first, blurred + first, end - first, singleGain, singleThreshold);
            } else {
                sharpen_bytes(row, blurred, first, end, table.get());
            }
            if ((rr = inPlace ? UtlBandCommit(rows, y) : UtlBandWrite(rows, row, y)) != FX_SUCCESS) return rr;
        }
        return FX_SUCCESS;
    };
    if ((r = qx::fx::run_bands(engine.get(), rect.top, rect.bottom, 0, threads, band)) != FX_SUCCESS) return r;
    KrnBitmapChanged(bitmap);
    return FX_SUCCESS;
}

}  // namespace

QX_API int32_t Qx_UnsharpMaskBitmap(BitmapDescriptor* bitmap, int32_t amount, int32_t radius, int32_t threshold,
                                    int32_t colorType) {
    return qx::fx::c_boundary([&] { return unsharp_mask(bitmap, amount, radius, threshold, colorType); });
}
