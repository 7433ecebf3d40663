// Combining a source rectangle into a destination rectangle, sample by
// sample, in the destination's row format.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

#include "core_access.h"
#include "operation_checks.h"
#include "qx/utilities.h"

namespace {

constexpr const char* kModule = "platform/utilities/combine";

using qx::utl::Block;
using qx::utl::Engine;

// The arithmetic of one sample pair, d from the destination and s from the source. Each function
// widens before it computes, so the cast back to T never drops a carry.
template <class T>
struct Ops {
    static constexpr uint32_t kMax = std::numeric_limits<T>::max();
    static T copy(T, T s) { return s; }
    // Saturates: in 8 bits 200 + 100 gives 255, where a sum kept in T would wrap to 44.
    static T add(T d, T s) { return static_cast<T>(std::min<uint32_t>(uint32_t{d} + s, kMax)); }
    static T subtract(T d, T s) { return static_cast<T>(d > s ? d - s : 0); }
    // Treats kMax as one, so a full-scale source keeps d unchanged; the quotient is truncated, as
    // in 128 x 128 / 255 = 64.
    static T multiply(T d, T s) { return static_cast<T>(uint64_t{d} * s / kMax); }
    static T bit_and(T d, T s) { return static_cast<T>(d & s); }
    static T bit_or(T d, T s) { return static_cast<T>(d | s); }
    static T bit_xor(T d, T s) { return static_cast<T>(d ^ s); }
    static T average(T d, T s) { return static_cast<T>((uint32_t{d} + s) / 2); }
    static T minimum(T d, T s) { return std::min(d, s); }
    static T difference(T d, T s) { return static_cast<T>(d > s ? d - s : s - d); }
    static T maximum(T d, T s) { return std::max(d, s); }
};

template <class T>
using OpFn = T (*)(T, T);

// Here only the null result for an unknown operation is used, by known_operation; the loops come
// from run_for. A new operation therefore needs a case in both switches.
template <class T>
OpFn<T> op_for(int32_t operation) {
    switch (operation) {
        case UTL_COMBINE_COPY: return &Ops<T>::copy;
        case UTL_COMBINE_ADD: return &Ops<T>::add;
        case UTL_COMBINE_SUBTRACT: return &Ops<T>::subtract;
        case UTL_COMBINE_MULTIPLY: return &Ops<T>::multiply;
        case UTL_COMBINE_AND: return &Ops<T>::bit_and;
        case UTL_COMBINE_OR: return &Ops<T>::bit_or;
        case UTL_COMBINE_XOR: return &Ops<T>::bit_xor;
        case UTL_COMBINE_AVERAGE: return &Ops<T>::average;
        case UTL_COMBINE_MINIMUM: return &Ops<T>::minimum;
        case UTL_COMBINE_DIFFERENCE: return &Ops<T>::difference;
        case UTL_COMBINE_MAXIMUM: return &Ops<T>::maximum;
        default: return nullptr;
    }
}

// Both sample widths share one list of operations, so asking for uint8_t answers for uint16_t too.
bool known_operation(int32_t operation) { return op_for<uint8_t>(operation) != nullptr; }

// Applies `op` to `count` samples; a template so that each operation gets its
// own inlined loop.
template <class T, T (*Op)(T, T)>
void apply_run(T* d, const T* s, int64_t count) {
    for (int64_t i = 0; i < count; ++i) d[i] = Op(d[i], s[i]);
}

template <class T>
using RunFn = void (*)(T*, const T*, int64_t);

// Requires an operation that known_operation accepted: the default returns the maximum loop, so an
// unlisted value would silently run as UTL_COMBINE_MAXIMUM instead of failing.
template <class T>
RunFn<T> run_for(int32_t operation) {
    switch (operation) {
        case UTL_COMBINE_COPY: return &apply_run<T, &Ops<T>::copy>;
        case UTL_COMBINE_ADD: return &apply_run<T, &Ops<T>::add>;
        case UTL_COMBINE_SUBTRACT: return &apply_run<T, &Ops<T>::subtract>;
        case UTL_COMBINE_MULTIPLY: return &apply_run<T, &Ops<T>::multiply>;
        case UTL_COMBINE_AND: return &apply_run<T, &Ops<T>::bit_and>;
        case UTL_COMBINE_OR: return &apply_run<T, &Ops<T>::bit_or>;
        case UTL_COMBINE_XOR: return &apply_run<T, &Ops<T>::bit_xor>;
        case UTL_COMBINE_AVERAGE: return &apply_run<T, &Ops<T>::average>;
        case UTL_COMBINE_MINIMUM: return &apply_run<T, &Ops<T>::minimum>;
        case UTL_COMBINE_DIFFERENCE: return &apply_run<T, &Ops<T>::difference>;
        default: return &apply_run<T, &Ops<T>::maximum>;
    }
}

// The rectangle left after clipping: destination origin, source origin and shared size in pixels.
// Once clip returns true, the origins are not negative and the size is at least 1 x 1.
struct Clip {
    int32_t dx, dy, sx, sy, w, h;
};

// Moves both rectangles alike until each lies inside its bitmap.
bool clip(int64_t x, int64_t y, int64_t w, int64_t h, int64_t sx, int64_t sy, const BitmapDescriptor* d,
          const BitmapDescriptor* s, Clip* out) {
    // Advances both origins by whatever brings the more negative one to 0, and shortens the size
    // by as much, so pixels stay paired. With x = -5, sx = 2 and w = 20, m is -5 and the result is
    // x = 0, sx = 7, w = 15. The 64-bit values keep extreme 32-bit arguments from overflowing.
    auto shift = [](int64_t& a, int64_t& b, int64_t& size) {
        const int64_t m = std::min<int64_t>(std::min(a, b), 0);
        a -= m;
        b -= m;
        size += m;
    };
    shift(x, sx, w);
    shift(y, sy, h);
    // Both origins are at least 0 by now, so only the far edges still limit the size. An origin
    // beyond its bitmap makes the limit negative, which the test below turns into an empty result.
    w = std::min({w, int64_t{d->Width} - x, int64_t{s->Width} - sx});
    h = std::min({h, int64_t{d->Height} - y, int64_t{s->Height} - sy});
    if (w <= 0 || h <= 0) return false;
    *out = {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(sx), static_cast<int32_t>(sy),
            static_cast<int32_t>(w), static_cast<int32_t>(h)};
    return true;
}

// Two different descriptors can refer to the same pixels, so comparing the descriptor pointers
// alone would not be enough.
bool same_storage(const BitmapDescriptor* a, const BitmapDescriptor* b) {
    qx::core::StorageView va, vb;
    if (a == b) return true;
    if (!qx::core::storage_view(a, &va) || !qx::core::storage_view(b, &vb)) return false;
    return va.pixels == vb.pixels;
}

// Works on whole rows: each destination row is read, its clipped columns are combined and the row
// is written back, so columns outside the rectangle keep their values. T has to match the sample
// size of both engines, and the channel count of dst serves both rows.
template <class T>
int32_t combine_typed(Engine& dst, Engine& src, BitmapDescriptor* destination, BitmapDescriptor* source,
                      const Clip& c, int32_t operation, bool snapshot) {
    const int32_t channels = dst.channels();
    const int64_t rowSamples = static_cast<int64_t>(destination->Width) * channels;
    const int64_t sourceSamples = static_cast<int64_t>(source->Width) * channels;
    Block<T> drow(kModule, __LINE__), srow(kModule, __LINE__), copy(kModule, __LINE__);
    if (!drow.allocate(rowSamples) || !srow.allocate(sourceSamples)) return FX_ERR_NO_MEMORY;
    // With shared storage every source row is copied before the first write. Otherwise, moving a
    // rectangle down by one row would overwrite source row 1 with row 0 before row 1 had been
    // read.
    if (snapshot) {
        if (!copy.allocate(sourceSamples * c.h)) return FX_ERR_NO_MEMORY;
        for (int32_t i = 0; i < c.h; ++i) {
            const int32_t r = UtlRowRead(src.get(), copy.get() + sourceSamples * i, c.sy + i, 0, 0);
            if (r != FX_SUCCESS) return r;
        }
    }
    const auto region = qx::core::bitmap_region(source);
    const RunFn<T> run = run_for<T>(operation);
    // Spans the full width because whole rows are written back, not just the clipped columns; the
    // bottom edge is exclusive.
    RECT rows{0, c.dy, destination->Width, c.dy + c.h};
    int32_t r = UtlRowBeginRect(dst.get(), &rows);
    if (r != FX_SUCCESS) return r;
    for (int32_t i = 0; i < c.h; ++i) {
        const T* s = srow.get();
        if (snapshot) {
            s = copy.get() + sourceSamples * i;
        } else {
            r = UtlRowRead(src.get(), srow.get(), c.sy + i, 0, 0);
            if (r != FX_SUCCESS) return r;
        }
        r = UtlRowRead(dst.get(), drow.get(), c.dy + i, 0, 0);
        if (r != FX_SUCCESS) return r;
        // Limits a span to the clipped columns, then maps it to the destination. With sx = 7, dx =
        // 0 and w = 15, the span [5, 10) becomes [7, 10) and lands on destination columns 0 to 2.
        // Offsets are multiplied by channels because run counts samples, not pixels.
        auto combine_span = [&](int32_t s0, int32_t s1) {  // source columns [s0, s1)
            s0 = std::max(s0, c.sx);
            s1 = std::min(s1, c.sx + c.w);
            if (s0 >= s1) return;
            run(drow.get() + (static_cast<int64_t>(s0 - c.sx) + c.dx) * channels, s + static_cast<int64_t>(s0) * channels,
                static_cast<int64_t>(s1 - s0) * channels);
        };
        if (region) {
            // Only source pixels inside the region take part; a row without spans leaves the
            // destination samples as they were.
            for (const qx::region::Span& span : region->row(c.sy + i)) combine_span(span.x0, span.x1);
        } else {
            combine_span(c.sx, c.sx + c.w);
        }
        r = UtlRowWrite(dst.get(), drow.get(), c.dy + i, 0, 0);
        if (r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

}  // namespace

// Validates, clips, opens both bitmaps, then combines in the destination's sample size. A zero
// size or a rectangle wholly outside either bitmap is a success that touches nothing, whereas a
// negative size is an error.
QX_API int32_t UtlCombineBitmap(BitmapDescriptor* destination, int32_t x, int32_t y, int32_t width, int32_t height,
                                BitmapDescriptor* source, int32_t sourceX, int32_t sourceY, int32_t operation) {
    return qx::utl::operation_boundary([&]() -> int32_t {
        if (const int32_t r = qx::utl::check_bitmap(destination); r != FX_SUCCESS) return r;
        if (const int32_t r = qx::utl::check_bitmap(source); r != FX_SUCCESS) return r;
        if (width < 0 || height < 0 || !known_operation(operation)) return FX_ERR_INVALID_PARAMETER;
        Clip c{};
        if (!clip(x, y, width, height, sourceX, sourceY, destination, source, &c)) return FX_SUCCESS;
        Engine dst, src;
        int32_t r = dst.open(destination, 2);
        if (r != FX_SUCCESS) return r;
        // The destination must be opened first: its sample size and channel count choose the
        // source's flags, so that both rows arrive in one layout.
        r = src.open(source, qx::utl::flags_for(dst.sample_bits(), dst.channels()));
        if (r != FX_SUCCESS) return r;
        const bool snapshot = same_storage(destination, source);
        r = dst.sample_bits() == 16 ? combine_typed<uint16_t>(dst, src, destination, source, c, operation, snapshot)
                             : combine_typed<uint8_t>(dst, src, destination, source, c, operation, snapshot);
        // The change is announced only after every row has been written.
        if (r == FX_SUCCESS) KrnBitmapChanged(destination);
        return r;
    });
}
