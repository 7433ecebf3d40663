// The blend driver and the constant-opacity blend. A source that shares the
// destination's pixels is read from a snapshot taken after the destination is
// in picture order, so it is read as it was before the call. Only the
// destination is re-stored in place: a source, mask or texture stored in
// another order is read through a private copy in picture order, so that
// one of them can be shared by blends running on several threads.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "blending/blend_driver.h"
#include "common/entry_checks.h"
#include "common/guards.h"
#include "client/vector_clones.h"

namespace qx::fx::blend {
namespace {

using qx::fx::OrientedInput;
using qx::fx::RestoredOrientations;
using qx::fx::RowEngine;
using qx::fx::run_bands;
using qx::fx::SilencedProgress;
using qx::fx::TrackedBlock;
using qx::fx::TrackedDescriptor;

// A result of the toolkit that must be 1; anything else that is not already
// a failure code becomes one.
int32_t as_failure(int32_t r) { return r < 0 ? r : FX_ERR_NO_MEMORY; }

struct Rect {
    int64_t left, top, right, bottom;
    bool empty() const { return right <= left || bottom <= top; }
    int64_t width() const { return right - left; }
    int64_t height() const { return bottom - top; }
};

// Shifts the left (or top) edges so that both rectangles start on pixels
// that exist; right edges stay, so the two extents may differ afterwards.
void shift_edges(int64_t requestedDst, int64_t requestedSrc, int64_t& dstEdge, int64_t& srcEdge) {
    if (requestedDst >= 0 && requestedSrc >= 0) return;
    if (requestedDst < requestedSrc) {
        srcEdge += dstEdge < 0 ? -dstEdge : dstEdge;
        dstEdge = 0;
    } else {
        dstEdge += srcEdge < 0 ? -srcEdge : srcEdge;
        srcEdge = 0;
    }
}

// 1 to go on, 0 when nothing is left to blend.
int32_t clip(const Request& q, const BitmapDescriptor* dst, const BitmapDescriptor* snapshot,
             const BitmapDescriptor* mask, Rect& d, Rect& s) {
    if (mask != nullptr && (mask->Width <= 0 || mask->Height <= 0)) return 0;
    if (dst->Width <= 0 || dst->Height <= 0 || snapshot->Width <= 0 || snapshot->Height <= 0) return 0;
    if (d.empty() || s.empty()) return 0;
    if (mask != nullptr) {
        const int64_t maskHeight = mask->Height < 0 ? -int64_t{mask->Height} : mask->Height;
        const int64_t srcHeight = s.height() < 0 ? -s.height() : s.height();
        if (mask->Width < s.width() || maskHeight < srcHeight) return 0;
    }
    d.left = std::min<int64_t>(d.left, dst->Width);
    d.right = std::min<int64_t>(d.right, dst->Width);
    d.top = std::min<int64_t>(d.top, dst->Height);
    d.bottom = std::min<int64_t>(d.bottom, dst->Height);
    s.left = std::min<int64_t>(s.left, snapshot->Width);
    s.right = std::min<int64_t>(s.right, snapshot->Width);
    s.top = std::min<int64_t>(s.top, snapshot->Height);
    s.bottom = std::min<int64_t>(s.bottom, snapshot->Height);
    shift_edges(q.dstX, q.srcX, d.left, s.left);
    shift_edges(q.dstY, q.srcY, d.top, s.top);
    return (d.empty() || s.empty()) ? 0 : 1;
}

int64_t modulo(int64_t a, int64_t m) {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// The row buffers of source and destination are distinct blocks.
// d' = (d (2^b - w) + s w) >> b for b-bit samples and 0 < w < 2^b.
template <class T>
QX_VECTOR_CLONES void plain_row(const T* __restrict s, T* __restrict d, int64_t n, uint32_t w) {
    if (w == 0) return;
    constexpr int32_t kBits = sizeof(T) * 8;
    constexpr uint32_t kScale = uint32_t{1} << kBits;
    if constexpr (sizeof(T) == 1) {
        // d (256 - w) + s w <= 255 x 256 fits 16 bits.
        const uint16_t keep = static_cast<uint16_t>(kScale - w);
        const uint16_t take = static_cast<uint16_t>(w);
        for (int64_t i = 0; i < n; ++i)
            d[i] = static_cast<T>(static_cast<uint16_t>(static_cast<uint16_t>(d[i] * keep) +
                                                        static_cast<uint16_t>(s[i] * take)) >> kBits);
    } else {
        // Both factors fit 16 bits (w >= 1), so each product is split into
        // its high and low halves, which the vector units form directly; the
        // carry out of the low halves completes the exact 32-bit sum.
        const uint16_t keep = static_cast<uint16_t>(kScale - w);
        const uint16_t take = static_cast<uint16_t>(w);
        for (int64_t i = 0; i < n; ++i) {
            const uint16_t highA = static_cast<uint16_t>((uint32_t{d[i]} * keep) >> 16);
            const uint16_t highB = static_cast<uint16_t>((uint32_t{s[i]} * take) >> 16);
            const uint16_t lowA = static_cast<uint16_t>(uint32_t{d[i]} * keep);
            const uint16_t lowB = static_cast<uint16_t>(uint32_t{s[i]} * take);
            const uint16_t low = static_cast<uint16_t>(lowA + lowB);
            d[i] = static_cast<T>(highA + highB + (low < lowA ? 1 : 0));
        }
    }
}

struct Prepared {
    Rect d, s;
    int64_t maskOriginX = 0, maskOriginY = 0;
    BitmapDescriptor* snapshot = nullptr;
    BitmapDescriptor* mask = nullptr;  // in picture order: the caller's or a copy
    BitmapDescriptor* textureCopy = nullptr;
};

// One set of row buffers per worker.
template <class T>
struct RowBuffers {
    TrackedBlock<T> d{kModule, __LINE__}, s{kModule, __LINE__}, m{kModule, __LINE__}, t{kModule, __LINE__};
};

// Rows of the clipped rectangles are independent of each other (the source
// is a snapshot or another bitmap, the mask is read only), so bands of them
// run on several threads; a mask that is the destination itself is read as
// the rows are written, and keeps the blend on one thread.
template <class T>
int32_t row_loop(const Request& q, const Prepared& p, RowEngine& dE, RowEngine& sE, RowEngine& mE, int32_t K,
                 int32_t threads) {
    const bool maskMode = q.mode != kPlain;
    const bool textured = (q.mode & kTexture) != 0;
    BitmapDescriptor* copy = p.textureCopy;

    int64_t textureRow = 0, textureColumn = 0, tW = 0, tH = 0;
    if (textured) {
        {
            SilencedProgress quiet;
            const int32_t r = KrnGrayScaleBitmap(copy, static_cast<int32_t>(sizeof(T) * 8));
            if (r != FX_SUCCESS) return r;
        }
        tW = copy->Width;
        tH = copy->Height;
        if (tW < 1 || tH < 1) return FX_ERR_INVALID_PARAMETER;
        const int64_t x = q.textureOrigin->x;
        const int64_t y = q.textureOrigin->y;
        textureRow = modulo(modulo(y, tH) + (p.s.top - p.maskOriginY), tH);
        textureColumn = modulo(p.s.left - p.maskOriginX + modulo(x, tW), tW);
    }

    const int64_t rows = std::min(p.d.height(), p.s.height());
    const int32_t top = static_cast<int32_t>(p.d.top);
    const int32_t bottom = static_cast<int32_t>(top + rows);
    std::vector<RowBuffers<T>> buffers(static_cast<size_t>(UtlRowBandWorkers(top, bottom, 0, threads)));
    for (RowBuffers<T>& b : buffers) {
        b.d.adopt(UtlRowAllocBuffer(dE.get()));
        if (!b.d) return FX_ERR_NO_MEMORY;
        b.s.adopt(UtlRowAllocBuffer(sE.get()));
        if (!b.s) return FX_ERR_NO_MEMORY;
        if (maskMode) {
            b.m.adopt(UtlRowAllocBuffer(mE.get()));
            if (!b.m) return FX_ERR_NO_MEMORY;
        }
        if (textured && !b.t.allocate_bytes(std::max<int64_t>(copy->BytesPerLine, 1))) return FX_ERR_NO_MEMORY;
    }

    const RECT begin{static_cast<int32_t>(p.s.left), static_cast<int32_t>(p.s.top), static_cast<int32_t>(p.s.right),
                     static_cast<int32_t>(p.s.bottom)};
    int32_t r = UtlRowBeginRect(dE.get(), &begin);
    if (r != FX_SUCCESS) return r;

    const int64_t n = std::min(p.d.width(), p.s.width());
    const int64_t dOffset = K * p.d.left;
    const int64_t sOffset = K * p.s.left;
    const int64_t maskSamples = p.mask != nullptr ? int64_t{K} * p.mask->Width : 0;
    const uint32_t weight = static_cast<uint32_t>(q.weight);
    const int32_t maskHeight = p.mask != nullptr ? p.mask->Height : 0;

    auto band = [&](HROWBAND rowBand, int32_t first, int32_t last, int32_t worker) -> int32_t {
        RowBuffers<T>& b = buffers[static_cast<size_t>(worker)];
        for (int32_t yd = first; yd < last; ++yd) {
            const int64_t k = yd - p.d.top;
            const int32_t ys = static_cast<int32_t>(p.s.top + k);
            // Rows stored as the samples themselves are used where they lie.
            const T* sourceRow = static_cast<const T*>(UtlRowView(sE.get(), ys));
            if (sourceRow == nullptr) {
                if (const int32_t rr = UtlRowRead(sE.get(), b.s.get(), ys, 0, 0); rr != FX_SUCCESS) return rr;
                sourceRow = b.s.get();
            }
            T* destinationRow = static_cast<T*>(UtlBandAccess(rowBand, yd));
            const bool inPlace = destinationRow != nullptr;
            if (!inPlace) {
                if (const int32_t rr = UtlBandRead(rowBand, b.d.get(), yd); rr != FX_SUCCESS) return rr;
                destinationRow = b.d.get();
            }
            const T* s = sourceRow + sOffset;
            T* d = destinationRow + dOffset;
            if (q.mode == kPlain) {
                plain_row<T>(s, d, n * K, weight);
            } else if (q.mode == kFeather) {
                const int64_t m = k + q.maskY;
                if (m >= 0 && m < maskHeight) {
                    const int32_t rr = UtlRowRead(mE.get(), b.m.get(), static_cast<int32_t>(m), 0, 0);
                    if (rr != FX_SUCCESS) return rr;
                    feather_row<T>(s, d, n * K, b.m.get(), int64_t{K} * q.maskX, maskSamples);
                }
            } else {
                const int32_t rr = UtlRowRead(mE.get(), b.m.get(), static_cast<int32_t>(ys - p.maskOriginY), 0, 0);
                if (rr != FX_SUCCESS) return rr;
                const T* texture = nullptr;
                if (textured) {
                    const int32_t tr = static_cast<int32_t>((textureRow + k) % tH);
                    const int32_t got = KrnGetRow(copy, b.t.get(), tr, copy->BytesPerLine);
                    // A short row is a failure too, whatever count came back.
                    if (got != copy->BytesPerLine) return as_failure(got);
                    texture = b.t.get();
                }
                const T* maskSamplesStart = b.m.get() + int64_t{K} * (p.s.left - p.maskOriginX);
                transparency_row<T>(s, d, n, K, maskSamplesStart, texture, textureColumn, tW, weight);
            }
            const int32_t rr = inPlace ? UtlBandCommit(rowBand, yd) : UtlBandWrite(rowBand, b.d.get(), yd);
            if (rr != FX_SUCCESS) return rr;
        }
        return FX_SUCCESS;
    };
    return run_bands(dE.get(), top, bottom, 0, threads, band);
}

}  // namespace

Depth classify(const BitmapDescriptor* dst, const BitmapDescriptor* src) {
    const bool grayDst = KrnGrayKind(dst) != 0;
    const bool graySrc = KrnGrayKind(src) != 0;
    const int32_t bd = dst->BitsPerPixel;
    const int32_t bs = src->BitsPerPixel;
    const bool twelve = bd == 12 || bs == 12;
    const int32_t deepMax = twelve ? 4095 : 65535;
    if (grayDst && bd <= 8) return {18, 255, false};
    if (grayDst && graySrc && (bd == 16 || bd == 12 || bs == 16 || bs == 12)) return {258, deepMax, twelve};
    if ((bd <= 32 && !grayDst) || (bs <= 32 && !graySrc)) return {35, 255, false};
    return {66, deepMax, twelve};
}

int32_t weight_of(const BitmapDescriptor* dst, const BitmapDescriptor* src, int32_t opacity, int32_t* weight) {
    const Depth depth = classify(dst, src);
    if (opacity < 0 || opacity > depth.maxOpacity) return FX_ERR_INVALID_PARAMETER;
    *weight = depth.twelveBit ? opacity * 16 : opacity;
    return FX_SUCCESS;
}

namespace {

int32_t blend_in_picture_order(const Request& q, BitmapDescriptor* snapshotDescriptor, BitmapDescriptor* texture);

int32_t prepared_run(const Request& q, bool textured) {
    TrackedDescriptor snapshot(kModule, __LINE__);
    if (!snapshot.allocate()) return FX_ERR_NO_MEMORY;

    TrackedDescriptor textureCopy(kModule, __LINE__);
    if (textured) {
        if (q.textureOrigin == nullptr) return FX_ERR_INVALID_PARAMETER;
        if (!textureCopy.allocate()) return FX_ERR_NO_MEMORY;
        SilencedProgress quiet;
        KrnInitBitmap(textureCopy.get(), QX_BITMAP_STRUCT_SIZE, 0, 0, 0);
        int32_t r = KrnCopyBitmap(textureCopy.get(), q.texture, QX_BITMAP_STRUCT_SIZE);
        if (r != FX_SUCCESS) return as_failure(r);
        r = KrnChangeOrientation(nullptr, textureCopy.get(), QX_BITMAP_STRUCT_SIZE, 1, 0);
        if (r != FX_SUCCESS) return as_failure(r);
    }

    // The destination is the one bitmap the call changes, and the only one
    // re-stored in place; a source or mask that is the destination itself is
    // turned with it.
    BitmapDescriptor* const bitmaps[1] = {q.dst};
    RestoredOrientations<1> orientation(bitmaps, 1);
    int32_t r = orientation.to_picture_order();
    if (r == FX_SUCCESS) r = blend_in_picture_order(q, snapshot.get(), textureCopy.get());
    const int32_t restored = orientation.restore();
    return (restored != FX_SUCCESS && r >= 0) ? restored : r;
}

}  // namespace

int32_t run(const Request& q) {
    const bool maskMode = q.mode != kPlain;
    const bool textured = (q.mode & kTexture) != 0;
    if (q.dst == nullptr || !is_allocated(q.dst)) return FX_ERR_NO_BITMAP;
    if (q.src == nullptr || !is_allocated(q.src)) return FX_ERR_NO_BITMAP;
    if (maskMode && (q.mask == nullptr || !is_allocated(q.mask))) return FX_ERR_NO_BITMAP;
    return prepared_run(q, textured);
}

namespace {

int32_t blend_in_picture_order(const Request& q, BitmapDescriptor* snapshotDescriptor, BitmapDescriptor* texture) {
    const bool maskMode = q.mode != kPlain;
    int32_t r = FX_SUCCESS;
    // Only a source that shares the destination's pixels can change under the
    // row loop; any other source is read in place when it is in picture
    // order, and from a copy in picture order otherwise.
    const bool aliased = KrnIsSameBitmap(q.dst, q.src) != 0;
    const bool turned = !aliased && (q.src->Orientation & 0xFF) != ORIENTATION_TOP_LEFT;
    if (aliased || turned) {
        SilencedProgress quiet;
        KrnInitBitmap(snapshotDescriptor, QX_BITMAP_STRUCT_SIZE, 0, 0, 0);
        r = aliased ? KrnCopyBitmap(snapshotDescriptor, q.src, QX_BITMAP_STRUCT_SIZE)
                    : KrnChangeOrientation(snapshotDescriptor, q.src, QX_BITMAP_STRUCT_SIZE, ORIENTATION_TOP_LEFT, 7);
        if (r != FX_SUCCESS) return as_failure(r);
    }
    OrientedInput mask;
    if (maskMode) {
        r = mask.prepare(q.mask, ORIENTATION_TOP_LEFT);
        if (r != FX_SUCCESS) return as_failure(r);
    }

    Prepared p;
    p.snapshot = aliased || turned ? snapshotDescriptor : q.src;
    p.mask = mask.get();
    p.textureCopy = texture;
    p.d = {q.dstX, q.dstY, int64_t{q.dstX} + q.width, int64_t{q.dstY} + q.height};
    p.s = {q.srcX, q.srcY, int64_t{q.srcX} + q.width, int64_t{q.srcY} + q.height};
    if (maskMode) {
        p.maskOriginX = q.maskOriginRule == 1 ? q.maskX : q.srcX;
        p.maskOriginY = q.maskOriginRule == 1 ? q.maskY : q.srcY;
    }
    r = clip(q, q.dst, p.snapshot, p.mask, p.d, p.s);
    if (r != 1) return r;

    const Depth depth = classify(q.dst, p.snapshot);
    RowEngine dE, sE, mE;
    r = dE.open(q.dst, depth.flags);
    if (r != FX_SUCCESS) return r;
    r = sE.open(p.snapshot, depth.flags);
    if (r != FX_SUCCESS) return r;
    if (maskMode) {
        r = mE.open(p.mask, depth.flags);
        if (r != FX_SUCCESS) return r;
    }
    const int32_t bits = dE.sample_bits();
    const int32_t K = dE.channels();
    if (sE.sample_bits() != bits || sE.channels() != K ||
        (maskMode && (mE.sample_bits() != bits || mE.channels() != K)))
        return KRN_ERR_UNSUPPORTED_FORMAT;

    // The number of threads is read once for the call.
    const int32_t threads = maskMode && KrnIsSameBitmap(q.dst, p.mask) != 0 ? 1 : KrnCallThreads();
    r = qx::fx::by_sample_type(bits, [&](auto sample) {
        return row_loop<decltype(sample)>(q, p, dE, sE, mE, K, threads);
    });
    if (r == FX_SUCCESS) {
        KrnBitmapChanged(q.dst);
        if (aliased || turned) KrnBitmapChanged(p.snapshot);
        if (maskMode) KrnBitmapChanged(q.mask);
    }
    return r;
}

}  // namespace
}  // namespace qx::fx::blend

namespace {

int32_t alpha_blend(BitmapDescriptor* dst, int32_t dstX, int32_t dstY, int32_t width, int32_t height,
                    BitmapDescriptor* src, int32_t srcX, int32_t srcY, int32_t opacity) {
    if (dst == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (dst->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (src == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (src->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::is_gray32(dst) || qx::fx::is_gray32(src)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if (qx::fx::has_signed_samples(dst) || qx::fx::has_signed_samples(src)) return FX_ERR_SIGNED_NOT_SUPPORTED;
    qx::fx::blend::Request q;
    const int32_t checked = qx::fx::blend::weight_of(dst, src, opacity, &q.weight);
    if (checked != FX_SUCCESS) return checked;
    q.dst = dst;
    q.dstX = dstX;
    q.dstY = dstY;
    q.width = width;
    q.height = height;
    q.src = src;
    q.srcX = srcX;
    q.srcY = srcY;
    return qx::fx::blend::run(q);
}

}  // namespace

QX_API int32_t Qx_AlphaBlendBitmap(BitmapDescriptor* dst, int32_t dstX, int32_t dstY, int32_t width, int32_t height,
                                   BitmapDescriptor* src, int32_t srcX, int32_t srcY, int32_t opacity) {
    return qx::fx::c_boundary([&] { return alpha_blend(dst, dstX, dstY, width, height, src, srcX, srcY, opacity); });
}
