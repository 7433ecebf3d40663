// The row engine: stored rows as interleaved samples, with region-confined
// writes and progress through the calling thread's callback.
//
// Decisions worth knowing when reading a caller:
// - A row outside 0 .. Height-1 is refused with KRN_ERR_BAD_ROW; a null
//   engine or buffer with FX_ERR_NULL_ARGUMENT.
// - Every begin reports its `first` percent once and returns the callback's
//   answer (1 without a callback). An engine that was never begun counts its
//   writes over 0..100 of Height as UtlRowBegin would, without the report of 0.
// - The percent after k counted rows of a total of n is
//   first + (last - first) * min(k, n) / n (last when n is 0); it is reported
//   only when it exceeds the last value reported.
// - The storage is looked up again on every row: a bitmap whose pixel data
//   was released or re-laid out since the open is refused (FX_ERR_NO_BITMAP,
//   KRN_ERR_BAD_STORAGE) instead of being written through a stale pointer.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "qx/utilities.h"
#include "row_codec.h"

namespace {

constexpr const char* kModule = "platform/utilities/row_engine";

}  // namespace

struct UtlRowEngine {
    int32_t reserved;  // callers may overwrite it; never read here
    BitmapDescriptor* bitmap;
    qx::utl::Codec codec;
    int32_t row_bytes;
    // write mode and progress
    bool confine;
    int32_t first;
    int32_t last;
    int32_t total;
    int32_t counted;
    int32_t reported;
};

// `reserved` is the first member of a class without bases or virtual
// functions, so it sits at the engine's address, where callers expect it.

namespace {

using qx::core::StorageView;

template <class Body>
int32_t guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return FX_ERR_NO_MEMORY;
    }
}

int32_t current_storage(const UtlRowEngine* e, StorageView* view) {
    if (!qx::core::storage_view(e->bitmap, view, false)) return FX_ERR_NO_BITMAP;
    if (!qx::utl::same_storage(e->codec, *view)) return KRN_ERR_BAD_STORAGE;
    return FX_SUCCESS;
}

int32_t report(int32_t percent) {
    void* userData = nullptr;
    const KrnProgressCallback callback = KrnGetProgressCallback(&userData);
    if (callback == nullptr) return FX_SUCCESS;
    return callback(percent, userData);
}

int32_t begin(UtlRowEngine* e, bool confine, int32_t first, int32_t last, const RECT* rect) {
    if (e == nullptr) return FX_ERR_NULL_ARGUMENT;
    int32_t total = e->codec.height;
    if (rect != nullptr) {
        const int32_t top = std::max(rect->top, 0);
        const int32_t bottom = std::min(rect->bottom, e->codec.height);
        total = std::max(bottom - top, 0);
    }
    e->confine = confine;
    e->first = first;
    e->last = last;
    e->total = total;
    e->counted = 0;
    e->reported = first;
    return report(first);
}

// Counts one row and reports the percent when it grew.
int32_t count_row(UtlRowEngine* e) {
    if (e->counted < INT32_MAX) ++e->counted;
    int64_t percent = e->last;
    if (e->total > 0) {
        const int64_t done = std::min(e->counted, e->total);
        percent = e->first + (static_cast<int64_t>(e->last) - e->first) * done / e->total;
    }
    if (percent <= e->reported) return FX_SUCCESS;
    e->reported = static_cast<int32_t>(percent);
    return report(e->reported);
}

int32_t read_row(UtlRowEngine* e, void* buffer, int32_t row) {
    if (e == nullptr || buffer == nullptr) return FX_ERR_NULL_ARGUMENT;
    StorageView view;
    if (const int32_t r = current_storage(e, &view); r != FX_SUCCESS) return r;
    if (row < 0 || row >= view.height) return KRN_ERR_BAD_ROW;
    e->codec.palette = view.palette;
    e->codec.palette_size = view.palette_size;
    e->codec.decode(e->codec, qx::utl::stored_row(view, row), 0, view.width, buffer);
    return FX_SUCCESS;
}

int32_t write_row(UtlRowEngine* e, const void* buffer, int32_t row, bool confine) {
    if (e == nullptr || buffer == nullptr) return FX_ERR_NULL_ARGUMENT;
    StorageView view;
    if (const int32_t r = current_storage(e, &view); r != FX_SUCCESS) return r;
    if (row < 0 || row >= view.height) return KRN_ERR_BAD_ROW;
    qx::utl::Codec& c = e->codec;
    c.palette = view.palette;
    c.palette_size = view.palette_size;
    uint8_t* stored = qx::utl::stored_row(view, row);
    const auto region = confine ? qx::core::bitmap_region(e->bitmap) : nullptr;
    if (!region) {
        c.encode(c, buffer, 0, view.width, stored);
        return FX_SUCCESS;
    }
    const auto* samples = static_cast<const uint8_t*>(buffer);
    const size_t pixelBytes = static_cast<size_t>(c.pixel_bytes());
    for (const qx::region::Span& span : region->row(row)) {
        const int32_t x0 = std::max(span.x0, 0);
        const int32_t x1 = std::min(span.x1, view.width);
        if (x0 < x1) c.encode(c, samples + pixelBytes * static_cast<size_t>(x0), x0, x1, stored);
    }
    return FX_SUCCESS;
}

}  // namespace

extern "C" {

QX_API int32_t UtlRowOpen(BitmapDescriptor* bitmap, HROWENGINE* engine, int32_t flags) {
    return guarded([&]() -> int32_t {
        if (engine != nullptr) *engine = nullptr;
        if (bitmap == nullptr || engine == nullptr) return FX_ERR_NULL_ARGUMENT;
        StorageView view;
        if (!qx::core::storage_view(bitmap, &view)) return FX_ERR_NO_BITMAP;
        if (!qx::core::track(qx::core::Kind::Engine, +1)) return FX_ERR_NO_MEMORY;
        auto* e = new (std::nothrow) UtlRowEngine{};
        if (e == nullptr) {
            qx::core::track(qx::core::Kind::Engine, -1);
            return FX_ERR_NO_MEMORY;
        }
        auto fail = [&](int32_t code) {
            delete e;
            qx::core::track(qx::core::Kind::Engine, -1);
            return code;
        };
        if (const int32_t r = qx::utl::make_codec(view, flags, &e->codec); r != FX_SUCCESS) return fail(r);
        const int64_t rowBytes = static_cast<int64_t>(view.width) * e->codec.pixel_bytes();
        if (rowBytes > INT32_MAX - 64) return fail(FX_ERR_NO_MEMORY);
        e->bitmap = bitmap;
        e->row_bytes = static_cast<int32_t>(rowBytes);
        // Never begun: confined writes, progress over 0..100 of Height, 0 taken as reported.
        e->confine = true;
        e->first = 0;
        e->last = 100;
        e->total = view.height;
        e->counted = 0;
        e->reported = 0;
        *engine = e;
        return FX_SUCCESS;
    });
}

QX_API int32_t UtlRowSampleBits(HROWENGINE engine) {
    return engine != nullptr ? engine->codec.sample_bits : FX_ERR_NULL_ARGUMENT;
}

QX_API int32_t UtlRowChannels(HROWENGINE engine) {
    return engine != nullptr ? engine->codec.channels : FX_ERR_NULL_ARGUMENT;
}

QX_API int32_t UtlRowBytes(HROWENGINE engine) { return engine != nullptr ? engine->row_bytes : FX_ERR_NULL_ARGUMENT; }

QX_API void* UtlRowAllocBuffer(HROWENGINE engine) {
    if (engine == nullptr) return nullptr;
    const int64_t bytes = static_cast<int64_t>(engine->row_bytes) + 4 * engine->codec.channels * 2;
    return KrnAlloc(bytes, 1, __LINE__, kModule);
}

QX_API int32_t UtlRowBegin(HROWENGINE engine) {
    return guarded([&] { return begin(engine, false, 0, 100, nullptr); });
}

QX_API int32_t UtlRowBeginRegion(HROWENGINE engine) {
    return guarded([&] { return begin(engine, true, 0, 100, nullptr); });
}

QX_API int32_t UtlRowBeginProgress(HROWENGINE engine, int32_t first, int32_t last) {
    return guarded([&] { return begin(engine, false, first, last, nullptr); });
}

QX_API int32_t UtlRowBeginRegionProgress(HROWENGINE engine, int32_t first, int32_t last) {
    return guarded([&] { return begin(engine, true, first, last, nullptr); });
}

QX_API int32_t UtlRowBeginRect(HROWENGINE engine, const RECT* rect) {
    if (rect == nullptr) return FX_ERR_NULL_ARGUMENT;
    return guarded([&] { return begin(engine, false, 0, 100, rect); });
}

QX_API int32_t UtlRowBeginRectProgress(HROWENGINE engine, int32_t first, int32_t last, const RECT* rect) {
    if (rect == nullptr) return FX_ERR_NULL_ARGUMENT;
    return guarded([&] { return begin(engine, false, first, last, rect); });
}

QX_API int32_t UtlRowRead(HROWENGINE engine, void* buffer, int32_t row, int32_t, int32_t) {
    return guarded([&] { return read_row(engine, buffer, row); });
}

QX_API int32_t UtlRowReadAt(HROWENGINE engine, void* buffer, int32_t row, int32_t, int32_t) {
    return guarded([&] { return read_row(engine, buffer, row); });
}

QX_API int32_t UtlRowReadPadded(HROWENGINE engine, void* buffer, int32_t width, int32_t row, int32_t channels,
                                int32_t sampleBits) {
    return guarded([&]() -> int32_t {
        if (engine == nullptr || buffer == nullptr) return FX_ERR_NULL_ARGUMENT;
        const qx::utl::Codec& c = engine->codec;
        if (channels != c.channels || sampleBits != c.sample_bits || width < 1 || width > c.width)
            return FX_ERR_INVALID_PARAMETER;
        StorageView view;
        if (const int32_t r = current_storage(engine, &view); r != FX_SUCCESS) return r;
        if (row < 0 || row >= view.height) return KRN_ERR_BAD_ROW;
        engine->codec.palette = view.palette;
        engine->codec.palette_size = view.palette_size;
        const size_t pixelBytes = static_cast<size_t>(c.pixel_bytes());
        auto* out = static_cast<uint8_t*>(buffer);
        c.decode(c, qx::utl::stored_row(view, row), 0, width, out + pixelBytes);
        std::memcpy(out, out + pixelBytes, pixelBytes);
        std::memcpy(out + pixelBytes * (static_cast<size_t>(width) + 1), out + pixelBytes * static_cast<size_t>(width),
                    pixelBytes);
        return FX_SUCCESS;
    });
}

QX_API int32_t UtlRowWrite(HROWENGINE engine, const void* buffer, int32_t row, int32_t, int32_t) {
    return guarded([&]() -> int32_t {
        if (engine == nullptr) return FX_ERR_NULL_ARGUMENT;
        const int32_t r = write_row(engine, buffer, row, engine->confine);
        if (r != FX_SUCCESS) return r;
        return count_row(engine);
    });
}

QX_API int32_t UtlRowWriteAt(HROWENGINE engine, const void* buffer, int32_t row, int32_t, int32_t) {
    return guarded([&]() -> int32_t {
        if (engine == nullptr) return FX_ERR_NULL_ARGUMENT;
        return write_row(engine, buffer, row, engine->confine);
    });
}

QX_API int32_t UtlRowPutAt(HROWENGINE engine, const void* buffer, int32_t row, int32_t, int32_t) {
    return guarded([&] { return write_row(engine, buffer, row, true); });
}

QX_API int32_t UtlRowStep(HROWENGINE engine) {
    return guarded([&]() -> int32_t {
        if (engine == nullptr) return FX_ERR_NULL_ARGUMENT;
        return count_row(engine);
    });
}

QX_API void UtlRowFree(HROWENGINE engine) {
    if (engine == nullptr) return;
    delete engine;
    qx::core::track(qx::core::Kind::Engine, -1);
}

}  // extern "C"
