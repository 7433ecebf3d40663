// Feathered and textured blends: their entry checks and the two mask
// kernels; everything else is the blend driver's.
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "blending/blend_driver.h"
#include "common/entry_checks.h"
#include "common/guards.h"

namespace qx::fx::blend {

namespace {

// Blends rows of samples with fixed-point weights and exports the two blends that ask for such
// work. Each export runs a checking routine that returns the first error it meets, or fills a
// Request and hands it to the driver's run. Both row kernels mix through Scale, whose full weight
// kS is one more than the largest sample. Their masks pull in opposite directions: a high sample
// favours the source in feather_row but keeps the destination in transparency_row.
template <class T>
struct Scale {
    static constexpr int32_t kBits = sizeof(T) * 8;
    static constexpr uint32_t kS = uint32_t{1} << kBits;
    static constexpr uint32_t kMax = kS - 1;
    static constexpr uint32_t kMid = kS / 2;
    // floor((a (S - w) + b w) / S): 8-bit values fit 16 bits, 16-bit values 32.
    using Wide = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
    // With w in 0..kS the sum never exceeds kMax * kS, 65280 for bytes, so Wide holds it. A w of 0
    // returns a exactly, but kMax does not quite reach b: mix(0, 255, 255) is 65025 >> 8 = 254.
    static T mix(uint32_t a, uint32_t b, uint32_t w) {
        return static_cast<T>(static_cast<Wide>(static_cast<Wide>(a * (kS - w)) + static_cast<Wide>(b * w)) >> kBits);
    }
};

}  // namespace

template <class T>
void feather_row(const T* s, T* d, int64_t n, const T* mask, int64_t q0, int64_t maskSamples) {
    using Sc = Scale<T>;
    // Sample j uses mask[q0 + j], so the loop is cut to the part the mask covers and the rest of d
    // stays as it is. With q0 = -3, n = 10 and maskSamples = 5, j runs from 3 to 7 and reads
    // mask[0] to mask[4].
    const int64_t first = std::clamp<int64_t>(-q0, 0, n);
    const int64_t last = std::clamp<int64_t>(maskSamples - q0, first, n);
    const T* m = mask + q0;
    for (int64_t j = first; j < last; ++j) {
        const uint32_t weight = m[j];
        if (weight != 0) d[j] = Sc::mix(d[j], s[j], weight);
    }
}

// The mask holds K interleaved samples per pixel, the texture one per pixel. With a texture, t0
// must lie in 0..tW-1, because the wrap tests only for equality with tW. A weight above kS would
// wrap around in mix.
template <class T>
void transparency_row(const T* s, T* d, int64_t pixels, int32_t K, const T* mask, const T* texture, int64_t t0,
                      int64_t tW, uint32_t weight) {
    using Sc = Scale<T>;
    if (weight == 0) return;
    int64_t t = t0;
    for (int64_t p = 0; p < pixels; ++p) {
        int64_t modulation = 0;
        if (texture != nullptr) {
            // A mid-scale texture sample changes nothing; darker ones let more source through. For
            // bytes, texture 28 gives -100, so a mask value of 60 clamps to 0 and the source is
            // taken whole.
            modulation = static_cast<int64_t>(texture[t]) - Sc::kMid;
            t = t + 1 == tW ? 0 : t + 1;
        }
        for (int32_t k = 0; k < K; ++k) {
            const int64_t i = p * K + k;
            const uint32_t a = mask[i];
            // A full mask sample protects the destination whatever the texture says, so this test
            // comes before the modulation is added.
            if (a == Sc::kMax) continue;
            uint32_t v = a;
            if (texture != nullptr) {
                v = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{a} + modulation, 0, Sc::kMax));
                // Skipped rather than mixed, since a weight of kMax would still let a trace of the
                // source in.
                if (v == Sc::kMax) continue;
            }
            const uint32_t u = Sc::mix(s[i], d[i], v);
            // The overall weight fades the masked result back towards the old destination. For
            // bytes with s = 200, d = 100, v = 64 and weight = 128, u is 175 and d becomes 137.
            d[i] = Sc::mix(d[i], u, weight);
        }
    }
}

// The kernel templates are defined in this source file, so other sources can link only to the
// sample types instantiated here.
template void feather_row<uint8_t>(const uint8_t*, uint8_t*, int64_t, const uint8_t*, int64_t, int64_t);
template void feather_row<uint16_t>(const uint16_t*, uint16_t*, int64_t, const uint16_t*, int64_t, int64_t);
template void transparency_row<uint8_t>(const uint8_t*, uint8_t*, int64_t, int32_t, const uint8_t*, const uint8_t*,
                                        int64_t, int64_t, uint32_t);
template void transparency_row<uint16_t>(const uint16_t*, uint16_t*, int64_t, int32_t, const uint16_t*,
                                         const uint16_t*, int64_t, int64_t, uint32_t);

}  // namespace qx::fx::blend

namespace {

using qx::fx::has_signed_samples;
using qx::fx::is_allocated;
using qx::fx::is_gray32;

// Null, StructSize, signed: the feather's per-bitmap checks.
int32_t feather_checks(const BitmapDescriptor* b) {
    if (b == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (b->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (has_signed_samples(b)) return FX_ERR_SIGNED_NOT_SUPPORTED;
    return FX_SUCCESS;
}

int32_t feather_blend(BitmapDescriptor* dst, int32_t dstX, int32_t dstY, int32_t width, int32_t height,
                      BitmapDescriptor* src, int32_t srcX, int32_t srcY, BitmapDescriptor* mask, int32_t maskX,
                      int32_t maskY) {
    // All three descriptors pass these checks before allocation is tested, so a wrong StructSize
    // in the mask is reported ahead of an unallocated dst.
    for (const BitmapDescriptor* b : {dst, src, mask}) {
        const int32_t r = feather_checks(b);
        if (r != FX_SUCCESS) return r;
    }
    if (!is_allocated(dst) || !is_allocated(src) || !is_allocated(mask)) return FX_ERR_NO_BITMAP;
    qx::fx::blend::Request q;
    q.dst = dst;
    q.dstX = dstX;
    q.dstY = dstY;
    q.width = width;
    q.height = height;
    q.src = src;
    q.srcX = srcX;
    q.srcY = srcY;
    q.mask = mask;
    q.maskX = maskX;
    q.maskY = maskY;
    q.weight = 0;
    q.mode = qx::fx::blend::kFeather;
    q.maskOriginRule = 1;
    return qx::fx::blend::run(q);
}

// StructSize and gray 32-bit of a texture or mask given by the caller.
int32_t secondary_checks(const BitmapDescriptor* b) {
    // Reads b at once, so callers must rule out null first.
    if (b->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (is_gray32(b)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    return FX_SUCCESS;
}

int32_t main_checks(const BitmapDescriptor* b) {
    if (b == nullptr) return FX_ERR_NULL_ARGUMENT;
    return secondary_checks(b);
}

int32_t texture_blend(BitmapDescriptor* dst, int32_t dstX, int32_t dstY, int32_t width, int32_t height,
                      BitmapDescriptor* src, int32_t srcX, int32_t srcY, BitmapDescriptor* mask, int32_t opacity,
                      BitmapDescriptor* texture, const POINT* textureOrigin) {
    // The size of the texture and the mask is checked before any other field of theirs is read.
    int32_t r = FX_SUCCESS;
    if (texture != nullptr && (r = secondary_checks(texture)) != FX_SUCCESS) return r;
    if (mask != nullptr && (r = secondary_checks(mask)) != FX_SUCCESS) return r;
    if ((r = main_checks(src)) != FX_SUCCESS) return r;
    if ((r = main_checks(dst)) != FX_SUCCESS) return r;
    if ((mask != nullptr && has_signed_samples(mask)) || has_signed_samples(src) || has_signed_samples(dst))
        return FX_ERR_SIGNED_NOT_SUPPORTED;

    qx::fx::blend::Request q;
    // Reached only after src and dst have passed their checks, as both are handed over here.
    r = qx::fx::blend::weight_of(dst, src, opacity, &q.weight);
    if (r != FX_SUCCESS) return r;
    // An allocated texture decides the mode even without a mask. A descriptor that is present but
    // unallocated counts as absent here, though its pointer is still stored in the request below.
    if (texture != nullptr && is_allocated(texture))
        q.mode = qx::fx::blend::kTransparency | qx::fx::blend::kTexture;
    else if (mask != nullptr && is_allocated(mask))
        q.mode = qx::fx::blend::kTransparency;
    else
        q.mode = qx::fx::blend::kPlain;
    q.dst = dst;
    q.dstX = dstX;
    q.dstY = dstY;
    q.width = width;
    q.height = height;
    q.src = src;
    q.srcX = srcX;
    q.srcY = srcY;
    q.mask = mask;
    q.texture = texture;
    q.textureOrigin = textureOrigin;
    q.maskOriginRule = 0;
    return qx::fx::blend::run(q);
}

}  // namespace

QX_API int32_t Qx_FeatherAlphaBlendBitmap(BitmapDescriptor* dst, int32_t dstX, int32_t dstY, int32_t width,
                                          int32_t height, BitmapDescriptor* src, int32_t srcX, int32_t srcY,
                                          BitmapDescriptor* mask, int32_t maskX, int32_t maskY) {
    return qx::fx::c_boundary(
        [&] { return feather_blend(dst, dstX, dstY, width, height, src, srcX, srcY, mask, maskX, maskY); });
}

QX_API int32_t Qx_TextureAlphaBlendBitmap(BitmapDescriptor* dst, int32_t dstX, int32_t dstY, int32_t width,
                                          int32_t height, BitmapDescriptor* src, int32_t srcX, int32_t srcY,
                                          BitmapDescriptor* mask, int32_t opacity, BitmapDescriptor* texture,
                                          const POINT* textureOrigin) {
    return qx::fx::c_boundary([&] {
        return texture_blend(dst, dstX, dstY, width, height, src, srcX, srcY, mask, opacity, texture, textureOrigin);
    });
}
