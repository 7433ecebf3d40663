// Offset: moves the content of the bounds rectangle by whole pixels. A row
// is moved by where it is read to: the source row lands in the middle third
// of a three-row buffer shifted by dx pixels, the uncovered columns are
// completed there, and the middle third is written as the target row.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/artistic/offset";

using qx::fx::RowEngine;
using qx::fx::TrackedBlock;
using qx::fx::WorkingBitmap;

struct Layout {
    int32_t left, top, right, bottom;  // the rectangle, right and bottom exclusive
    int32_t width;                     // of the bitmap, in pixels
    int64_t pixelBytes;
    int64_t rowBytes;
};

class Mover {
public:
    Mover(HROWENGINE target, HROWENGINE source, const Layout& layout, uint32_t mode, int32_t dx, uint8_t* assembly,
          uint8_t* spare)
        : target_(target),
          source_(source),
          lay_(layout),
          mode_(mode),
          dx_(dx),
          n_(dx < 0 ? -dx : dx),
          buffer_(assembly),
          middle_(assembly + layout.rowBytes),
          spare_(spare) {}

    uint8_t* at(int64_t x) const { return middle_ + x * lay_.pixelBytes; }

    // Source row `row` of the duplicate into the buffer at M[dx], completed.
    int32_t assemble(int32_t row, int32_t targetRow) {
        if (const int32_t r = UtlRowRead(source_, at(dx_), row, 0, 0); r != FX_SUCCESS) return r;
        return complete(targetRow);
    }

    // The uncovered columns of M, by edge mode.
    int32_t complete(int32_t targetRow) {
        if (n_ == 0) return FX_SUCCESS;
        const int64_t first = dx_ >= 0 ? lay_.left : lay_.right - n_;  // U
        const int64_t bytes = n_ * lay_.pixelBytes;
        switch (mode_) {
        case OFFSET_EDGE_COLOR:
            std::memcpy(at(first), spare_, static_cast<size_t>(bytes));
            break;
        case OFFSET_EDGE_REPEAT: {
            const uint8_t* edge = dx_ >= 0 ? at(lay_.left + dx_) : at(lay_.right - 1 + dx_);
            for (int64_t i = 0; i < n_; ++i)
                std::memcpy(at(first + i), edge, static_cast<size_t>(lay_.pixelBytes));
            break;
        }
        case OFFSET_EDGE_KEEP:
            if (const int32_t r = UtlRowRead(source_, spare_, targetRow, 0, 0); r != FX_SUCCESS) return r;
            std::memcpy(at(first), spare_ + first * lay_.pixelBytes, static_cast<size_t>(bytes));
            break;
        default: {  // wrap: the pixels that landed beyond the other edge
            const uint8_t* from = dx_ >= 0 ? at(lay_.right) : at(lay_.left - n_);
            std::memmove(at(first), from, static_cast<size_t>(bytes));
            break;
        }
        }
        return FX_SUCCESS;
    }

    // Writes M as target row `row`. The columns outside the rectangle keep
    // their old values: they come from the same row of the duplicate, read
    // into the first third, which nothing needs once M is complete.
    int32_t write(int32_t row) {
        if (lay_.left > 0 || lay_.right < lay_.width) {
            if (const int32_t r = UtlRowRead(source_, buffer_, row, 0, 0); r != FX_SUCCESS) return r;
            std::memcpy(middle_, buffer_, static_cast<size_t>(lay_.left * lay_.pixelBytes));
            std::memcpy(at(lay_.right), buffer_ + lay_.right * lay_.pixelBytes,
                        static_cast<size_t>((lay_.width - lay_.right) * lay_.pixelBytes));
        }
        return UtlRowWrite(target_, middle_, row, 0, 0);
    }

private:
    HROWENGINE target_;
    HROWENGINE source_;
    Layout lay_;
    uint32_t mode_;
    int32_t dx_;
    int64_t n_;
    uint8_t* buffer_;
    uint8_t* middle_;
    uint8_t* spare_;
};

int32_t clamp_shift(int32_t shift, int32_t limit) { return std::clamp(shift, -limit, limit); }

// One pixel of samples from the bytes of the colour: sample k takes bits
// (16 - 8k) mod 32, so gray takes the blue byte.
void fill_pixel(uint8_t* pixel, COLORREF colour, int32_t sampleBits, int32_t channels) {
    for (int32_t k = 0; k < channels; ++k) {
        const uint32_t shift = static_cast<uint32_t>((16 - 8 * k + 32) % 32);
        const uint32_t byte = (colour >> shift) & 0xFFu;
        if (sampleBits == 16) {
            const uint16_t v = static_cast<uint16_t>(byte * 257u);
            std::memcpy(pixel + 2 * k, &v, 2);
        } else {
            pixel[k] = static_cast<uint8_t>(byte);
        }
    }
}

int32_t offset(BitmapDescriptor* bitmap, int32_t horizontalShift, int32_t verticalShift, COLORREF fillColor,
               uint32_t edgeMode) {
    if (bitmap == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::is_gray32(bitmap)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if (edgeMode > OFFSET_EDGE_WRAP) return FX_ERR_INVALID_PARAMETER;

    RowEngine target;
    if (const int32_t r = target.open(bitmap, 2); r != FX_SUCCESS) return r;
    WorkingBitmap duplicate;
    if (const int32_t r =
            KrnChangeOrientation(duplicate.get(), bitmap, QX_BITMAP_STRUCT_SIZE, bitmap->Orientation, 7);
        r != FX_SUCCESS)
        return r;
    RowEngine source;
    if (const int32_t r = source.open(duplicate.get(), 2); r != FX_SUCCESS) return r;

    RECT rect{0, 0, 0, 0};
    DisGetBoundsRect(bitmap, nullptr, &rect);
    // The rectangle indexes the row buffers: keep it inside the bitmap.
    const int32_t L = std::max(rect.left, 0);
    const int32_t T = std::max(rect.top, 0);
    const int32_t R = std::min(rect.right, bitmap->Width);
    const int32_t B = std::min(rect.bottom, bitmap->Height);
    if (L >= R || T >= B) return FX_SUCCESS;
    const int32_t w = R - L;
    const int32_t h = B - T;

    int32_t dx = 0, dy = 0;
    switch (edgeMode) {
    case OFFSET_EDGE_REPEAT:
        dx = clamp_shift(horizontalShift, w - 1);
        dy = clamp_shift(verticalShift, h - 1);
        break;
    case OFFSET_EDGE_WRAP:
        dx = horizontalShift % w;
        dy = verticalShift % h;
        break;
    default:
        dx = clamp_shift(horizontalShift, w);
        dy = clamp_shift(verticalShift, h);
        break;
    }
    const int32_t n = dx < 0 ? -dx : dx;

    const int32_t sampleBits = target.sample_bits();
    const int32_t channels = target.channels();
    if (const int32_t r = UtlRowBeginProgress(target.get(), 0, 100); r != FX_SUCCESS) return r;

    const Layout layout{L, T, R, B, bitmap->Width, static_cast<int64_t>(channels) * sampleBits / 8,
                        target.row_bytes()};
    TrackedBlock<uint8_t> assembly(kModule, __LINE__), spare(kModule, __LINE__);
    if (!assembly.allocate_bytes(3 * layout.rowBytes) || !spare.allocate_bytes(layout.rowBytes))
        return FX_ERR_NO_MEMORY;
    KrnMemSet(assembly.get(), 0, 3 * layout.rowBytes);

    uint8_t fill[8] = {};
    fill_pixel(fill, fillColor, sampleBits, channels);
    if (edgeMode == OFFSET_EDGE_COLOR)
        for (int32_t i = 0; i < n; ++i) KrnMemCopy(spare.get() + i * layout.pixelBytes, fill, layout.pixelBytes);

    Mover mover(target.get(), source.get(), layout, edgeMode, dx, assembly.get(), spare.get());

    // Moved rows, in ascending order.
    const int32_t firstSource = dy >= 0 ? T : T - dy;
    const int32_t lastSource = dy >= 0 ? B - dy - 1 : B - 1;
    for (int32_t y = firstSource; y <= lastSource; ++y) {
        const int32_t to = y + dy;
        if (const int32_t r = mover.assemble(y, to); r != FX_SUCCESS) return r;
        if (const int32_t r = mover.write(to); r != FX_SUCCESS) return r;
    }

    // Uncovered rows.
    const int32_t firstUncovered = dy >= 0 ? T : B + dy;
    const int32_t lastUncovered = dy >= 0 ? T + dy - 1 : B - 1;
    switch (edgeMode) {
    case OFFSET_EDGE_COLOR: {
        if (firstUncovered > lastUncovered) break;
        const int32_t zero = 0;  // the engine's reserved field
        std::memcpy(static_cast<void*>(target.get()), &zero, sizeof zero);
        for (int32_t x = L; x < R; ++x)
            std::memcpy(mover.at(x), fill, static_cast<size_t>(layout.pixelBytes));
        for (int32_t y = firstUncovered; y <= lastUncovered; ++y)
            if (const int32_t r = mover.write(y); r != FX_SUCCESS) return r;
        break;
    }
    case OFFSET_EDGE_REPEAT: {
        if (firstUncovered > lastUncovered) break;
        const int32_t edgeRow = dy >= 0 ? T + dy : B + dy - 1;
        if (const int32_t r = UtlRowRead(target.get(), mover.at(0), edgeRow, 0, 0); r != FX_SUCCESS) return r;
        for (int32_t y = firstUncovered; y <= lastUncovered; ++y)
            if (const int32_t r = mover.write(y); r != FX_SUCCESS) return r;
        break;
    }
    case OFFSET_EDGE_KEEP:
        break;
    default: {
        const int32_t from = dy >= 0 ? B - dy : T;
        for (int32_t i = 0; firstUncovered + i <= lastUncovered; ++i) {
            if (const int32_t r = mover.assemble(from + i, firstUncovered + i); r != FX_SUCCESS) return r;
            if (const int32_t r = mover.write(firstUncovered + i); r != FX_SUCCESS) return r;
        }
        break;
    }
    }
    KrnBitmapChanged(bitmap);
    return FX_SUCCESS;
}

}  // namespace

QX_API int32_t Qx_OffsetBitmap(BitmapDescriptor* bitmap, int32_t horizontalShift, int32_t verticalShift,
                               COLORREF fillColor, uint32_t edgeMode) {
    return qx::fx::c_boundary([&] { return offset(bitmap, horizontalShift, verticalShift, fillColor, edgeMode); });
}
