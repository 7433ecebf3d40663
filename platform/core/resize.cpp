// Resizing: nearest neighbour, and an area-correct linear resample of the
// samples (linear interpolation when enlarging, the exact area average when
// shrinking, each axis on its own).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core_internal.h"

namespace qx::core {
namespace {

// Nearest source index of destination index d: floor((d + 0.5) * s / n).
int32_t nearest_index(int32_t d, int32_t source, int32_t dest) {
    // Doubling both sides keeps the half-pixel centre in integers, and 64 bits hold the product.
    // For 10 source pixels and 4 destination ones, d = 0 gives 10 / 8 = 1 and d = 3 gives 70 / 8 =
    // 8. Since 2d + 1 is less than 2 * dest, the result stays below source.
    return static_cast<int32_t>((static_cast<int64_t>(2 * int64_t{d} + 1) * source) / (2 * int64_t{dest}));
}

// One source sample's share in a destination sample along a single axis.
struct Tap {
    int32_t index;
    double weight;
};

// For each destination index along one axis, the source indices and
// weights (summing to 1).
std::vector<std::vector<Tap>> taps(int32_t source, int32_t dest, bool nearest) {
    std::vector<std::vector<Tap>> t(static_cast<size_t>(dest));
    // Source samples per destination sample: below 1 when enlarging, above 1 when shrinking.
    const double scale = static_cast<double>(source) / dest;
    for (int32_t d = 0; d < dest; ++d) {
        auto& list = t[static_cast<size_t>(d)];
        if (nearest) {
            list.push_back({nearest_index(d, source, dest), 1.0});
        } else if (source == dest) {
            list.push_back({d, 1.0});
        } else if (dest > source) {
            // Sample centres sit at half positions, hence the + 0.5 and - 0.5. The clamp makes the
            // outer edges repeat the border sample instead of reading outside. Going from 2 to 4
            // samples, d = 0 lands at -0.25 and becomes 0, while d = 1 lands at 0.25 and mixes
            // samples 0 and 1 as 0.75 and 0.25.
            const double pos = std::clamp((d + 0.5) * scale - 0.5, 0.0, static_cast<double>(source - 1));
            const int32_t i0 = static_cast<int32_t>(std::floor(pos));
            const double f = pos - i0;
            // On the last sample, or exactly on a sample, there is no second neighbour to mix in,
            // so one tap carries the full weight.
            if (i0 + 1 < source && f > 0) {
                list.push_back({i0, 1.0 - f});
                list.push_back({i0 + 1, f});
            } else {
                list.push_back({i0, 1.0});
            }
        } else {
            // The destination sample covers the source interval from lo to hi, and each source
            // sample counts by the length it shares with it. Going from 3 to 2 samples, d = 0
            // covers 0 to 1.5, so the overlaps 1 and 0.5 divided by 1.5 give the weights 2/3 and
            // 1/3.
            const double lo = d * scale, hi = (d + 1) * scale;
            const int32_t first = static_cast<int32_t>(std::floor(lo));
            // Rounding can push hi slightly above source; the limit keeps the index inside the
            // row.
            const int32_t last = std::min(static_cast<int32_t>(std::ceil(hi)), source);
            for (int32_t i = first; i < last; ++i) {
                const double overlap = std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i));
                if (overlap > 0) list.push_back({i, overlap / scale});
            }
        }
    }
    return t;
}

// Copies stored pixels without decoding them, so source and destination must share one depth and
// one meaning of the bits. The column map is the same for each row and is worked out once.
void resize_nearest(const Storage& s, uint8_t* out, int32_t outBpl, int32_t dw, int32_t dh) {
    const int32_t bits = s.bits;
    std::vector<int32_t> xs(static_cast<size_t>(dw));
    for (int32_t x = 0; x < dw; ++x) xs[static_cast<size_t>(x)] = nearest_index(x, s.width, dw);
    for (int32_t y = 0; y < dh; ++y) {
        const uint8_t* in = s.row(nearest_index(y, s.height, dh));
        uint8_t* o = out + static_cast<int64_t>(y) * outBpl;
        if (bits >= 8) {
            const size_t bpp = static_cast<size_t>(pixel::bytes_per_pixel(bits));
            for (int32_t x = 0; x < dw; ++x)
                std::memcpy(o + bpp * static_cast<size_t>(x), in + bpp * static_cast<size_t>(xs[static_cast<size_t>(x)]), bpp);
        } else {
            // Packed pixels run from the high bits down. At 1 bit, source pixel 10 is in byte 1 at
            // shift 7 - 2 = 5; at 4 bits, pixel 3 is in byte 1 at shift 0.
            const int32_t perByte = 8 / bits;
            const uint32_t mask = (1u << bits) - 1;
            for (int32_t x = 0; x < dw; ++x) {
                const int32_t sx = xs[static_cast<size_t>(x)];
                const uint32_t v = (in[sx / perByte] >> (bits * (perByte - 1 - sx % perByte))) & mask;
                const int shift = bits * (perByte - 1 - x % perByte);
                // Only this pixel's bits are replaced, because its neighbours share the byte.
                // Padding bits behind the last pixel keep what the buffer held.
                o[x / perByte] = static_cast<uint8_t>((o[x / perByte] & ~(mask << shift)) | (v << shift));
            }
        }
    }
}

// Works per destination row: the vertical taps first gather the source rows into one row of source
// width, then the horizontal taps reduce or widen that row. T is the sample type pixels are
// decoded to. With nearest set, each tap list has a single entry of weight 1, so pixels are picked
// unmixed and merely pass through decode and encode, which changes their channel order.
template <class T>
void resize_linear(const Storage& s, const pixel::Layout& from, uint8_t* out, int32_t outBpl,
                   const pixel::Layout& to, int32_t dw, int32_t dh, bool nearest) {
    const auto xt = taps(s.width, dw, nearest);
    const auto yt = taps(s.height, dh, nearest);
    std::vector<pixel::Canonical<T>> decoded(static_cast<size_t>(s.width));
    // Four sums per source pixel, in the order b, g, r, a. They stay in double so that rounding
    // happens once, after both axes.
    std::vector<double> column(static_cast<size_t>(s.width) * 4);
    std::vector<pixel::Canonical<T>> result(static_cast<size_t>(dw));
    constexpr double kMax = pixel::max_value<T>;
    for (int32_t y = 0; y < dh; ++y) {
        // The sums belong to one destination row; without the reset they would carry over into the
        // next.
        std::fill(column.begin(), column.end(), 0.0);
        for (const Tap& ty : yt[static_cast<size_t>(y)]) {
            pixel::decode_row(from, s.row(ty.index), 0, s.width, decoded.data());
            for (int32_t x = 0; x < s.width; ++x) {
                const auto& p = decoded[static_cast<size_t>(x)];
                double* c = &column[static_cast<size_t>(x) * 4];
                c[0] += ty.weight * p.b;
                c[1] += ty.weight * p.g;
                c[2] += ty.weight * p.r;
                c[3] += ty.weight * p.a;
            }
        }
        for (int32_t x = 0; x < dw; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (const Tap& tx : xt[static_cast<size_t>(x)]) {
                const double* c = &column[static_cast<size_t>(tx.index) * 4];
                for (int k = 0; k < 4; ++k) acc[k] += tx.weight * c[k];
            }
            // Rounds before converting, since the cast alone would cut the fraction off, and
            // clamps so that floating-point error cannot leave the range of T.
            auto value = [&](double v) { return static_cast<T>(std::clamp(std::round(v), 0.0, kMax)); };
            result[static_cast<size_t>(x)] = {value(acc[0]), value(acc[1]), value(acc[2]), value(acc[3])};
        }
        pixel::encode_row(to, result.data(), 0, dw, out + static_cast<int64_t>(y) * outBpl);
    }
}

// Scales the storage's pixels into `out` (dw x dh, same depth).
void resample(const Storage& s, const pixel::Layout& from, uint8_t* out, int32_t outBpl, const pixel::Layout& to,
              int32_t dw, int32_t dh, int32_t mode) {
    // Palette pixels are indices, and the average of two indices is not a colour between them, so
    // they use nearest in every mode.
    const bool nearest = mode == KRN_RESIZE_NEAREST || pixel::is_palette(from.format);
    // Bytes can be copied as stored unless the channel order differs. Nearest between differing
    // orders falls through to resize_linear, which reorders the channels.
    if (nearest && (from.bgr == to.bgr || pixel::is_palette(from.format) || pixel::is_gray_format(from.format) ||
                    from.format == pixel::Format::Rgb555)) {
        resize_nearest(s, out, outBpl, dw, dh);  // the stored bytes themselves
        return;
    }
    if (pixel::is_deep(from.format)) resize_linear<uint16_t>(s, from, out, outBpl, to, dw, dh, nearest);
    else resize_linear<uint8_t>(s, from, out, outBpl, to, dw, dh, nearest);
}

// The two modes besides nearest are accepted separately but take the same path in resample.
bool valid_mode(int32_t mode) {
    return mode == KRN_RESIZE_NEAREST || mode == KRN_RESIZE_BILINEAR || mode == KRN_RESIZE_FAVOR_QUALITY;
}

}  // namespace
}  // namespace qx::core

using namespace qx;
using namespace qx::core;

QX_API int32_t KrnResizeBitmap(BitmapDescriptor* bitmap, int32_t width, int32_t height, int32_t mode) {
    return guarded([&]() -> int32_t {
        std::shared_ptr<Storage> s;
        const int32_t check = check_bitmap(bitmap, &s);
        if (check != FX_SUCCESS) return check;
        // Also guards the division by height below.
        if (width < 1 || height < 1 || !valid_mode(mode)) return FX_ERR_INVALID_PARAMETER;
        if (s->listed) return FX_ERR_INVALID_PARAMETER;
        const pixel::Layout layout = layout_of(bitmap);
        if (layout.format == pixel::Format::Invalid) return KRN_ERR_UNSUPPORTED_FORMAT;
        if (width == s->width && height == s->height) return FX_SUCCESS;
        // The line length must fit the 32-bit stride, and dividing the limit by height avoids
        // overflowing bpl * height before it has been checked.
        const int64_t bpl = pixel::bytes_per_line(width, s->bits);
        if (bpl > INT32_MAX || bpl > max_pixel_bytes() / height) return FX_ERR_NO_MEMORY;
        PixelBuffer pixels = PixelBuffer::allocate(bpl * height);
        if (pixels.empty()) return FX_ERR_NO_MEMORY;
        // Held locally until the new pixels are in place, so that the storage does not get it when
        // a later step fails.
        PixelBuffer wayBack;
        if (!renew_way_back(*s, width, height, s->bits, &wayBack)) return FX_ERR_NO_MEMORY;
        std::shared_ptr<const region::Region> scaled;
        // Scaling needs the old size, so it comes before replace_pixels. A region with nothing
        // left after scaling leaves the pointer null, and the storage then has no region.
        if (s->region) {
            region::Region r = s->region->scaled(s->width, s->height, width, height);
            if (!r.empty()) scaled = std::make_shared<const region::Region>(std::move(r));
        }
        // Reads the old pixels while filling a separate buffer, so it must run before
        // replace_pixels.
        resample(*s, layout, pixels.data(), static_cast<int32_t>(bpl), layout, width, height, mode);
        replace_pixels(*s, std::move(pixels), width, height, s->bits, static_cast<int32_t>(bpl));
        s->way_back = std::move(wayBack);
        s->region = std::move(scaled);
        s->revise();
        // The caller's descriptor is brought in line with the resized storage and keeps its
        // storage id.
        describe(bitmap, bitmap->CoreStorageId, *s);
        return FX_SUCCESS;
    });
}

QX_API int32_t KrnSizeIntoBitmap(const BitmapDescriptor* source, BitmapDescriptor* destination, int32_t mode) {
    return guarded([&]() -> int32_t {
        std::shared_ptr<Storage> s, d;
        int32_t check = check_bitmap(source, &s);
        if (check != FX_SUCCESS) return check;
        check = check_bitmap(destination, &d);
        if (check != FX_SUCCESS) return check;
        // A bitmap cannot be its own destination, since rows would be overwritten before they are
        // read. Depths must match because the nearest copy uses the source's depth for both sides.
        if (!valid_mode(mode) || s == d || s->bits != d->bits) return FX_ERR_INVALID_PARAMETER;
        const pixel::Layout from = layout_of(source), to = layout_of(destination);
        if (from.format == pixel::Format::Invalid || to.format == pixel::Format::Invalid) return KRN_ERR_UNSUPPORTED_FORMAT;
        if (from.format != to.format) return FX_ERR_INVALID_PARAMETER;  // 16-bit gray vs 5-5-5
        // The destination keeps its size, stride and buffer; the source is stretched to fill it,
        // each axis by its own factor.
        resample(*s, from, d->pixels.data(), d->bytes_per_line, to, d->width, d->height, mode);
        return FX_SUCCESS;
    });
}
