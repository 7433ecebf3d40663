// Deinterlace: keeps the rows of one field of an interlaced frame and
// rebuilds the rows of the other by repeating a kept neighbour or by
// averaging the kept rows around them. Rebuilt rows are computed from kept
// rows only, which never change.
#include <algorithm>
#include <cstdint>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "edges/edge_masks.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/edges/deinterlace";

using qx::fx::RegionSetAside;
using qx::fx::RowEngine;
using qx::fx::TrackedBlock;

template <class T>
void average(const T* a, const T* b, T* out, int64_t samples) {
    for (int64_t i = 0; i < samples; ++i)
        out[i] = static_cast<T>((static_cast<uint32_t>(a[i]) + static_cast<uint32_t>(b[i])) / 2);
}

template <class T>
int32_t rebuild(RowEngine& engine, int32_t height, int64_t samples, bool oddField, bool averaging, T* above,
                T* below, T* out) {
    HROWENGINE e = engine.get();
    int32_t r = FX_SUCCESS;
    auto copy_row = [&](int32_t from, int32_t to) {
        if ((r = UtlRowRead(e, out, from, 0, 0)) != FX_SUCCESS) return r;
        return UtlRowWrite(e, out, to, 0, 0);
    };
    auto average_rows = [&](int32_t first, int32_t second, int32_t to) {
        if ((r = UtlRowRead(e, above, first, 0, 0)) != FX_SUCCESS) return r;
        if ((r = UtlRowRead(e, below, second, 0, 0)) != FX_SUCCESS) return r;
        average(above, below, out, samples);
        return UtlRowWrite(e, out, to, 0, 0);
    };
    if (oddField) {
        // Row 0 and the even rows below take the kept row under them; with
        // averaging, even rows between two kept rows take their mean.
        if ((r = copy_row(1, 0)) != FX_SUCCESS) return r;
        for (int32_t row = 2; row + 1 < height; row += 2) {
            r = averaging ? average_rows(row - 1, row + 1, row) : copy_row(row + 1, row);
            if (r != FX_SUCCESS) return r;
        }
        if (height % 2 == 1) return copy_row(height - 2, height - 1);
        return FX_SUCCESS;
    }
    // Odd rows other than the last take the kept row above, or the mean of
    // the kept rows around them; an even height's last row copies the one above.
    for (int32_t row = 1; row < height - 1; row += 2) {
        r = averaging ? average_rows(row - 1, row + 1, row) : copy_row(row - 1, row);
        if (r != FX_SUCCESS) return r;
    }
    if (height % 2 == 0) return copy_row(height - 2, height - 1);
    return FX_SUCCESS;
}

template <class T>
int32_t run(RowEngine& engine, BitmapDescriptor* bitmap, bool oddField, bool averaging) {
    const int32_t height = bitmap->Height;
    const int64_t rowBytes = engine.row_bytes();
    TrackedBlock<T> above(kModule, __LINE__), below(kModule, __LINE__), out(kModule, __LINE__);
    if (!above.allocate_bytes(rowBytes) || !below.allocate_bytes(rowBytes) || !out.allocate_bytes(rowBytes))
        return FX_ERR_NO_MEMORY;
    KrnMemSet(above.get(), 0, rowBytes);
    KrnMemSet(below.get(), 0, rowBytes);
    KrnMemSet(out.get(), 0, rowBytes);
    // The progress total: (H - 2) / 2 rows, one more for an odd height with
    // the odd field or an even height with the even field.
    const bool extra = oddField ? height % 2 == 1 : height % 2 == 0;
    const RECT progressRows{0, 0, bitmap->Width, (height - 2) / 2 + (extra ? 1 : 0)};
    if (const int32_t r = UtlRowBeginRect(engine.get(), &progressRows); r != FX_SUCCESS) return r;
    const int64_t samples = rowBytes / static_cast<int64_t>(sizeof(T));
    return rebuild<T>(engine, height, samples, oddField, averaging, above.get(), below.get(), out.get());
}

int32_t deinterlace(BitmapDescriptor* bitmap, uint32_t flags) {
    const int32_t checked =
        qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NULL_ARGUMENT, qx::fx::AllocatedTest::AfterFlags);
    if (checked != FX_SUCCESS) return checked;
    const uint32_t field = flags & 0xFFF0u;
    const uint32_t way = flags & 0xFF0Fu;
    if ((field != DEINTERLACE_ODD_FIELD && field != DEINTERLACE_EVEN_FIELD) ||
        (way != DEINTERLACE_DUPLICATE && way != DEINTERLACE_AVERAGE))
        return FX_ERR_INVALID_PARAMETER;
    // One row has no neighbour to rebuild from, nor anything to rebuild.
    if (bitmap->Height < 2) return FX_SUCCESS;

    RegionSetAside region(bitmap);
    if (const int32_t r = region.set_aside(); r != FX_SUCCESS) return r;
    const int32_t result = region.finish(qx::fx::edges::in_picture_order(bitmap, [&]() -> int32_t {
        RowEngine engine;
        if (const int32_t r = engine.open(bitmap, 2); r != FX_SUCCESS) return r;
        const bool oddField = field == DEINTERLACE_ODD_FIELD;
        const bool averaging = way == DEINTERLACE_AVERAGE;
        if (engine.sample_bits() == 16) return run<uint16_t>(engine, bitmap, oddField, averaging);
        if (engine.sample_bits() == 8) return run<uint8_t>(engine, bitmap, oddField, averaging);
        return FX_ERR_INVALID_PARAMETER;
    }));
    if (result == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return result;
}

}  // namespace

QX_API int32_t Qx_DeinterlaceBitmap(BitmapDescriptor* bitmap, uint32_t flags) {
    return qx::fx::c_boundary([&] { return deinterlace(bitmap, flags); });
}
