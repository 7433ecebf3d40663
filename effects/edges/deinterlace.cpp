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

// The rebuilt rows among first .. last-1, in order. With the odd field
// kept, row 0 and the even rows below take the kept row under them, or with
// averaging, even rows between two kept rows take their mean; with the even
// field kept, odd rows other than the last take the kept row above, or the
// mean of the kept rows around them. A last row without a kept row after it
// copies the one above.
template <class T>
int32_t rebuild(HROWENGINE e, HROWBAND band, int32_t first, int32_t last, int32_t height, int64_t samples,
                bool oddField, bool averaging) {
    const int64_t rowBytes = UtlRowBytes(e);
    TrackedBlock<T> above(kModule, __LINE__), below(kModule, __LINE__), out(kModule, __LINE__);
    if (!above.allocate_bytes(rowBytes) || !below.allocate_bytes(rowBytes) || !out.allocate_bytes(rowBytes))
        return FX_ERR_NO_MEMORY;
    KrnMemSet(above.get(), 0, rowBytes);
    KrnMemSet(below.get(), 0, rowBytes);
    KrnMemSet(out.get(), 0, rowBytes);
    int32_t r = FX_SUCCESS;
    auto copy_row = [&](int32_t from, int32_t to) {
        if ((r = UtlBandRead(band, out.get(), from)) != FX_SUCCESS) return r;
        return UtlBandWrite(band, out.get(), to);
    };
    auto average_rows = [&](int32_t to) {
        if ((r = UtlBandRead(band, above.get(), to - 1)) != FX_SUCCESS) return r;
        if ((r = UtlBandRead(band, below.get(), to + 1)) != FX_SUCCESS) return r;
        average(above.get(), below.get(), out.get(), samples);
        return UtlBandWrite(band, out.get(), to);
    };
    const int32_t firstRebuilt = oddField ? 0 : 1;
    for (int32_t row = first + ((first - firstRebuilt) % 2 + 2) % 2; row < last; row += 2) {
        if (oddField && row == 0) r = copy_row(1, 0);
        else if (row + 1 >= height) r = copy_row(height - 2, row);
        else r = averaging ? average_rows(row) : copy_row(oddField ? row + 1 : row - 1, row);
        if (r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

// Rebuilt rows read kept rows only, which never change: bands of rows run
// on the call's threads.
template <class T>
int32_t run(RowEngine& engine, BitmapDescriptor* bitmap, bool oddField, bool averaging) {
    const int32_t height = bitmap->Height;
    const int64_t rowBytes = engine.row_bytes();
    // The progress total: (H - 2) / 2 rows, one more for an odd height with
    // the odd field or an even height with the even field.
    const bool extra = oddField ? height % 2 == 1 : height % 2 == 0;
    const RECT progressRows{0, 0, bitmap->Width, (height - 2) / 2 + (extra ? 1 : 0)};
    if (const int32_t r = UtlRowBeginRect(engine.get(), &progressRows); r != FX_SUCCESS) return r;
    const int64_t samples = rowBytes / static_cast<int64_t>(sizeof(T));
    HROWENGINE e = engine.get();
    return qx::fx::run_bands(e, 0, height, 1, KrnCallThreads(), [&](HROWBAND band, int32_t first, int32_t last, int32_t) {
        return rebuild<T>(e, band, first, last, height, samples, oddField, averaging);
    });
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
        if (engine.sample_bits() != 8 && engine.sample_bits() != 16) return FX_ERR_INVALID_PARAMETER;
        return qx::fx::by_sample_type(engine.sample_bits(),
                                      [&](auto z) { return run<decltype(z)>(engine, bitmap, oddField, averaging); });
    }));
    if (result == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return result;
}

}  // namespace

QX_API int32_t Qx_DeinterlaceBitmap(BitmapDescriptor* bitmap, uint32_t flags) {
    return qx::fx::c_boundary([&] { return deinterlace(bitmap, flags); });
}
