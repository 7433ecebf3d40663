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
// - Every row checks that the storage is still the one seen at the open (or
//   the last begin) without taking a lock: the engine holds a lease whose
//   revision moves when the pixels, palette or region are replaced. After
//   such a change the storage is looked up again for each row, so a bitmap
//   whose pixel data was released or re-laid out since the open is refused
//   (FX_ERR_NO_BITMAP, KRN_ERR_BAD_STORAGE) instead of being written through
//   a stale pointer. The row path changes nothing in the engine but its
//   progress counts, so several threads may read (and, without progress,
//   write) rows of one engine at once.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include <vector>

#include "client/blocks.h"
#include "client/boundary.h"
#include "qx/utilities.h"
#include "row_codec.h"

namespace {

constexpr const char* kModule = "platform/utilities/row_engine";

}  // namespace

struct UtlRowEngine {
    int32_t reserved;  // callers may overwrite it; never read here
    BitmapDescriptor* bitmap;
    qx::utl::Codec codec;
    // The storage as seen at the open or the last begin.
    qx::core::StorageView view;
    qx::core::StorageLease lease;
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

using qx::client::c_boundary;
using qx::core::StorageView;

// The lease taken again (at the open and at every begin, on the caller's thread).
void renew(UtlRowEngine* e) {
    qx::core::StorageView view;
    qx::core::StorageLease lease;
    if (!qx::core::storage_lease(e->bitmap, &view, &lease) || !qx::utl::same_storage(e->codec, view)) {
        e->lease = qx::core::StorageLease{};
        return;
    }
    e->view = view;
    e->lease = std::move(lease);
    e->codec.palette = view.palette;
    e->codec.palette_size = view.palette_size;
}

bool leased(const UtlRowEngine* e) { return e->lease.current(e->bitmap, e->view); }

// The storage of the row about to be read or written: the leased view, or
// after a change the storage looked up again into `local` (then the codec's
// palette is refreshed from it).
int32_t current_storage(UtlRowEngine* e, StorageView* local, const StorageView** view) {
    if (leased(e)) {
        *view = &e->view;
        return FX_SUCCESS;
    }
    if (!qx::core::storage_view(e->bitmap, local, false)) return FX_ERR_NO_BITMAP;
    if (!qx::utl::same_storage(e->codec, *local)) return KRN_ERR_BAD_STORAGE;
    e->codec.palette = local->palette;
    e->codec.palette_size = local->palette_size;
    *view = local;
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
    renew(e);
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
    StorageView local;
    const StorageView* view = nullptr;
    if (const int32_t r = current_storage(e, &local, &view); r != FX_SUCCESS) return r;
    if (row < 0 || row >= view->height) return KRN_ERR_BAD_ROW;
    e->codec.decode(e->codec, qx::utl::stored_row(*view, row), 0, view->width, buffer);
    return FX_SUCCESS;
}

// The region writes are confined to, or null.
const qx::region::Region* write_region(const UtlRowEngine* e, bool confine,
                                       std::shared_ptr<const qx::region::Region>& held) {
    if (!confine) return nullptr;
    if (leased(e)) return e->lease.region.get();
    held = qx::core::bitmap_region(e->bitmap);
    return held.get();
}

int32_t write_row(UtlRowEngine* e, const void* buffer, int32_t row, bool confine) {
    if (e == nullptr || buffer == nullptr) return FX_ERR_NULL_ARGUMENT;
    StorageView local;
    const StorageView* view = nullptr;
    if (const int32_t r = current_storage(e, &local, &view); r != FX_SUCCESS) return r;
    if (row < 0 || row >= view->height) return KRN_ERR_BAD_ROW;
    qx::utl::Codec& c = e->codec;
    uint8_t* stored = qx::utl::stored_row(*view, row);
    std::shared_ptr<const qx::region::Region> held;
    const qx::region::Region* region = write_region(e, confine, held);
    if (region == nullptr) {
        c.encode(c, buffer, 0, view->width, stored);
        return FX_SUCCESS;
    }
    const auto* samples = static_cast<const uint8_t*>(buffer);
    const size_t pixelBytes = static_cast<size_t>(c.pixel_bytes());
    for (const qx::region::Span& span : region->row(row)) {
        const int32_t x0 = std::max(span.x0, 0);
        const int32_t x1 = std::min(span.x1, view->width);
        if (x0 < x1) c.encode(c, samples + pixelBytes * static_cast<size_t>(x0), x0, x1, stored);
    }
    return FX_SUCCESS;
}

}  // namespace

extern "C" {

QX_API int32_t UtlRowOpen(BitmapDescriptor* bitmap, HROWENGINE* engine, int32_t flags) {
    return c_boundary([&]() -> int32_t {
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
        renew(e);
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
    return c_boundary([&] { return begin(engine, false, 0, 100, nullptr); });
}

QX_API int32_t UtlRowBeginRegion(HROWENGINE engine) {
    return c_boundary([&] { return begin(engine, true, 0, 100, nullptr); });
}

QX_API int32_t UtlRowBeginProgress(HROWENGINE engine, int32_t first, int32_t last) {
    return c_boundary([&] { return begin(engine, false, first, last, nullptr); });
}

QX_API int32_t UtlRowBeginRegionProgress(HROWENGINE engine, int32_t first, int32_t last) {
    return c_boundary([&] { return begin(engine, true, first, last, nullptr); });
}

QX_API int32_t UtlRowBeginRect(HROWENGINE engine, const RECT* rect) {
    if (rect == nullptr) return FX_ERR_NULL_ARGUMENT;
    return c_boundary([&] { return begin(engine, false, 0, 100, rect); });
}

QX_API int32_t UtlRowBeginRectProgress(HROWENGINE engine, int32_t first, int32_t last, const RECT* rect) {
    if (rect == nullptr) return FX_ERR_NULL_ARGUMENT;
    return c_boundary([&] { return begin(engine, false, first, last, rect); });
}

QX_API int32_t UtlRowRead(HROWENGINE engine, void* buffer, int32_t row, int32_t, int32_t) {
    return c_boundary([&] { return read_row(engine, buffer, row); });
}

QX_API int32_t UtlRowReadAt(HROWENGINE engine, void* buffer, int32_t row, int32_t, int32_t) {
    return c_boundary([&] { return read_row(engine, buffer, row); });
}

QX_API int32_t UtlRowReadPadded(HROWENGINE engine, void* buffer, int32_t width, int32_t row, int32_t channels,
                                int32_t sampleBits) {
    return c_boundary([&]() -> int32_t {
        if (engine == nullptr || buffer == nullptr) return FX_ERR_NULL_ARGUMENT;
        const qx::utl::Codec& c = engine->codec;
        if (channels != c.channels || sampleBits != c.sample_bits || width < 1 || width > c.width)
            return FX_ERR_INVALID_PARAMETER;
        StorageView local;
        const StorageView* view = nullptr;
        if (const int32_t r = current_storage(engine, &local, &view); r != FX_SUCCESS) return r;
        if (row < 0 || row >= view->height) return KRN_ERR_BAD_ROW;
        const size_t pixelBytes = static_cast<size_t>(c.pixel_bytes());
        auto* out = static_cast<uint8_t*>(buffer);
        c.decode(c, qx::utl::stored_row(*view, row), 0, width, out + pixelBytes);
        std::memcpy(out, out + pixelBytes, pixelBytes);
        std::memcpy(out + pixelBytes * (static_cast<size_t>(width) + 1), out + pixelBytes * static_cast<size_t>(width),
                    pixelBytes);
        return FX_SUCCESS;
    });
}

QX_API int32_t UtlRowWrite(HROWENGINE engine, const void* buffer, int32_t row, int32_t, int32_t) {
    return c_boundary([&]() -> int32_t {
        if (engine == nullptr) return FX_ERR_NULL_ARGUMENT;
        const int32_t r = write_row(engine, buffer, row, engine->confine);
        if (r != FX_SUCCESS) return r;
        return count_row(engine);
    });
}

QX_API int32_t UtlRowWriteAt(HROWENGINE engine, const void* buffer, int32_t row, int32_t, int32_t) {
    return c_boundary([&]() -> int32_t {
        if (engine == nullptr) return FX_ERR_NULL_ARGUMENT;
        return write_row(engine, buffer, row, engine->confine);
    });
}

QX_API int32_t UtlRowPutAt(HROWENGINE engine, const void* buffer, int32_t row, int32_t, int32_t) {
    return c_boundary([&] { return write_row(engine, buffer, row, true); });
}

QX_API int32_t UtlRowStep(HROWENGINE engine) {
    return c_boundary([&]() -> int32_t {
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

// ---- direct rows -------------------------------------------------------------

namespace {

// The stored row when its bytes are the engine's samples and the lease holds.
uint8_t* direct_row(const UtlRowEngine* e, int32_t row) {
    if (e == nullptr || !e->codec.stored_bytes || !leased(e)) return nullptr;
    if (row < 0 || row >= e->view.height) return nullptr;
    return qx::utl::stored_row(e->view, row);
}

}  // namespace

extern "C" {

QX_API const void* UtlRowView(HROWENGINE engine, int32_t row) { return direct_row(engine, row); }

QX_API void* UtlRowAccess(HROWENGINE engine, int32_t row) {
    if (engine == nullptr) return nullptr;
    if (engine->confine && leased(engine) && engine->lease.region) return nullptr;
    return direct_row(engine, row);
}

}  // extern "C"

// ---- bands ------------------------------------------------------------------------
//
// A pass over rows first .. last-1 is cut into bands of a fixed height; each
// band is computed by one task, and a band reads the rows it needs as they
// were before the pass. Rows of the band itself and rows outside the pass are
// read from the bitmap (nobody else writes them); rows of other bands come
// from copies made of every band's first and last `halo` rows before any band
// is computed. Without a progress callback the tasks write their rows
// straight into the bitmap; with one, bands are computed a few at a time into
// buffers and the calling thread writes them back in order through
// UtlRowWrite, so the callback sees the same values in the same order as with
// one thread, and a stop leaves the same rows written.

struct UtlRowBand {
    UtlRowEngine* engine = nullptr;
    const struct BandPlan* plan = nullptr;
    int32_t index = 0;  // band number
    int32_t first = 0, last = 0;
    int32_t written = 0;  // next row the band may write
    int32_t result = FX_SUCCESS;  // of its work
    bool ran = false;
    // Buffered bands: one row of samples per band row, and which were written.
    uint8_t* out = nullptr;
    uint8_t* outWritten = nullptr;
    bool direct = false;  // the whole pass as one band on the caller's thread
};

struct BandPlan {
    UtlRowEngine* engine = nullptr;
    int32_t first = 0, last = 0, halo = 0, height = 0, bands = 0;
    size_t stride = 0;     // bytes of one row of samples in the copies and buffers
    uint8_t* edges = nullptr;  // per band: halo top rows, then halo bottom rows
    UtlBandWork work = nullptr;
    void* context = nullptr;

    int32_t band_first(int32_t k) const { return first + k * height; }
    int32_t band_last(int32_t k) const { return std::min(last, band_first(k) + height); }
    uint8_t* edge_row(int32_t k, bool bottom, int32_t i) const {
        return edges + stride * (static_cast<size_t>(k) * 2 * halo + (bottom ? halo : 0) + i);
    }
};

namespace {

constexpr int32_t kBandRows = 32;

int32_t band_of(const BandPlan& p, int32_t row) { return (row - p.first) / p.height; }

int32_t band_height(int32_t halo) { return std::max(kBandRows, 4 * halo); }

int32_t band_count(int32_t first, int32_t last, int32_t halo) {
    if (last <= first) return 0;
    const int64_t h = band_height(halo);
    return static_cast<int32_t>((static_cast<int64_t>(last) - first + h - 1) / h);
}

// Where a row outside the band comes from: a pointer to its copy, or null
// when the bitmap has it as it was (outside the pass), or an error.
int32_t locate(const UtlRowBand* b, int32_t row, const uint8_t** copy) {
    *copy = nullptr;
    const BandPlan& p = *b->plan;
    if (row >= b->first && row < b->last) return FX_SUCCESS;
    if (row < p.first || row >= p.last) return FX_SUCCESS;
    const int32_t k = band_of(p, row);
    const int32_t top = p.band_first(k), bottom = p.band_last(k);
    if (row - top < p.halo) {
        *copy = p.edge_row(k, false, row - top);
        return FX_SUCCESS;
    }
    if (bottom - row <= p.halo) {
        *copy = p.edge_row(k, true, p.halo - (bottom - row));
        return FX_SUCCESS;
    }
    return FX_ERR_INVALID_PARAMETER;  // farther from the band than its halo
}

int32_t copy_edges(const BandPlan& p, int32_t k) {
    const int32_t top = p.band_first(k), bottom = p.band_last(k);
    for (int32_t i = 0; i < p.halo; ++i) {
        const int32_t a = std::min(top + i, bottom - 1);
        const int32_t z = std::max(bottom - p.halo + i, top);
        if (const int32_t r = read_row(p.engine, p.edge_row(k, false, i), a); r != FX_SUCCESS) return r;
        if (const int32_t r = read_row(p.engine, p.edge_row(k, true, i), z); r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

int32_t run_band(UtlRowBand& b) {
    const BandPlan& p = *b.plan;
    return c_boundary([&] { return p.work(&b, b.first, b.last, 0, p.context); });
}

struct TaskContext {
    BandPlan* plan;
    int32_t firstBand;
    bool direct;  // tasks write into the bitmap
    uint8_t* out;  // buffered: per band of the wave, rows of samples
    uint8_t* outWritten;
    std::vector<UtlRowBand>* bands;
};

int32_t QX_CALLBACK edge_task(int32_t task, int32_t, void* context) {
    return copy_edges(*static_cast<TaskContext*>(context)->plan, task);
}

int32_t QX_CALLBACK band_task(int32_t task, int32_t worker, void* context) {
    auto* t = static_cast<TaskContext*>(context);
    BandPlan& p = *t->plan;
    UtlRowBand& b = (*t->bands)[static_cast<size_t>(task)];
    b.engine = p.engine;
    b.plan = &p;
    b.index = t->firstBand + task;
    b.first = p.band_first(b.index);
    b.last = p.band_last(b.index);
    b.written = b.first;
    if (!t->direct) {
        b.out = t->out + p.stride * static_cast<size_t>(p.height) * static_cast<size_t>(task);
        b.outWritten = t->outWritten + static_cast<size_t>(p.height) * static_cast<size_t>(task);
        std::memset(b.outWritten, 0, static_cast<size_t>(p.height));
    }
    b.result = c_boundary([&] { return p.work(&b, b.first, b.last, worker, p.context); });
    b.ran = true;
    return b.result;
}

// Writes the rows a buffered band produced, in order, through UtlRowWrite.
int32_t write_back(UtlRowBand& b) {
    for (int32_t y = b.first; y < b.last; ++y) {
        const size_t i = static_cast<size_t>(y - b.first);
        if (!b.outWritten[i]) continue;
        if (const int32_t r = write_row(b.engine, b.out + b.plan->stride * i, y, b.engine->confine); r != FX_SUCCESS)
            return r;
        if (const int32_t r = count_row(b.engine); r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

int32_t run_bands(UtlRowEngine* e, int32_t first, int32_t last, int32_t halo, int32_t threads, UtlBandWork work,
                  void* context) {
    BandPlan p;
    p.engine = e;
    p.first = first;
    p.last = last;
    p.halo = halo;
    p.height = band_height(halo);
    p.bands = band_count(first, last, halo);
    p.work = work;
    p.context = context;
    p.stride = (static_cast<size_t>(e->row_bytes) + 4 * static_cast<size_t>(e->codec.channels) * 2 + 15) & ~size_t{15};
    if (threads <= 1 || p.bands <= 1 || e->codec.channels <= 0) {
        // One band on the caller's thread: reads and writes go straight to
        // the engine, as a loop of UtlRowRead and UtlRowWrite would.
        UtlRowBand whole;
        whole.engine = e;
        whole.plan = &p;
        whole.first = first;
        whole.last = last;
        whole.written = first;
        whole.direct = true;
        return run_band(whole);
    }

    void* userData = nullptr;
    const bool buffered = KrnGetProgressCallback(&userData) != nullptr || e->codec.nearest != nullptr;
    std::vector<UtlRowBand> bands;
    qx::client::TrackedBlock<uint8_t> edges(kModule, __LINE__), out(kModule, __LINE__),
        outWritten(kModule, __LINE__);
    if (halo > 0) {
        if (!edges.allocate(static_cast<int64_t>(p.stride) * 2 * halo * p.bands)) return FX_ERR_NO_MEMORY;
        p.edges = edges.get();
        TaskContext t{&p, 0, true, nullptr, nullptr, &bands};
        if (const int32_t r = KrnParallelFor(p.bands, threads, edge_task, &t); r != FX_SUCCESS) return r;
    }
    if (!buffered) {
        bands.resize(static_cast<size_t>(p.bands));
        TaskContext t{&p, 0, true, nullptr, nullptr, &bands};
        return KrnParallelFor(p.bands, threads, band_task, &t);
    }
    // A wave of bands at a time into buffers, written back in order.
    const int32_t wave = std::min(p.bands, 2 * threads);
    if (!out.allocate(static_cast<int64_t>(p.stride) * p.height * wave) ||
        !outWritten.allocate(static_cast<int64_t>(p.height) * wave))
        return FX_ERR_NO_MEMORY;
    bands.resize(static_cast<size_t>(wave));
    for (int32_t start = 0; start < p.bands; start += wave) {
        const int32_t count = std::min(wave, p.bands - start);
        for (UtlRowBand& b : bands) b.ran = false;
        TaskContext t{&p, start, false, out.get(), outWritten.get(), &bands};
        const int32_t computed = KrnParallelFor(count, threads, band_task, &t);
        // Up to the first failed band, what the bands produced is written
        // back, as one thread would have written it before the failure.
        for (int32_t k = 0; k < count; ++k) {
            UtlRowBand& b = bands[static_cast<size_t>(k)];
            if (!b.ran) break;
            if (const int32_t r = write_back(b); r != FX_SUCCESS) return r;
            if (b.result != FX_SUCCESS) return b.result;
        }
        if (computed != FX_SUCCESS) return computed;
    }
    return FX_SUCCESS;
}

int32_t band_read(UtlRowBand* b, void* buffer, int32_t row) {
    if (b == nullptr || buffer == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (b->direct) return read_row(b->engine, buffer, row);
    const uint8_t* copy = nullptr;
    if (const int32_t r = locate(b, row, &copy); r != FX_SUCCESS) return r;
    if (copy == nullptr) return read_row(b->engine, buffer, row);
    std::memcpy(buffer, copy, static_cast<size_t>(b->engine->row_bytes));
    return FX_SUCCESS;
}

}  // namespace

extern "C" {

QX_API int32_t UtlRowRunBands(HROWENGINE engine, int32_t firstRow, int32_t lastRow, int32_t halo, int32_t threads,
                              UtlBandWork work, void* context) {
    return c_boundary([&]() -> int32_t {
        if (engine == nullptr || work == nullptr) return FX_ERR_NULL_ARGUMENT;
        if (firstRow < 0 || lastRow > engine->codec.height || halo < 0 || halo > (1 << 20) || threads < 1)
            return FX_ERR_INVALID_PARAMETER;
        if (lastRow <= firstRow) return FX_SUCCESS;
        return run_bands(engine, firstRow, lastRow, halo, threads, work, context);
    });
}

QX_API int32_t UtlRowBandWorkers(int32_t firstRow, int32_t lastRow, int32_t halo, int32_t threads) {
    if (halo < 0 || halo > (1 << 20) || threads < 1) return 1;
    const int32_t bands = band_count(firstRow, lastRow, halo);
    return bands <= 1 ? 1 : std::min(bands, threads);
}

QX_API int32_t UtlBandRead(HROWBAND band, void* buffer, int32_t row) {
    return c_boundary([&] { return band_read(band, buffer, row); });
}

QX_API int32_t UtlBandReadPadded(HROWBAND band, void* buffer, int32_t row) {
    return c_boundary([&]() -> int32_t {
        if (band == nullptr || buffer == nullptr) return FX_ERR_NULL_ARGUMENT;
        const qx::utl::Codec& c = band->engine->codec;
        const size_t pixelBytes = static_cast<size_t>(c.pixel_bytes());
        auto* out = static_cast<uint8_t*>(buffer);
        if (const int32_t r = band_read(band, out + pixelBytes, row); r != FX_SUCCESS) return r;
        std::memcpy(out, out + pixelBytes, pixelBytes);
        std::memcpy(out + pixelBytes * (static_cast<size_t>(c.width) + 1), out + pixelBytes * static_cast<size_t>(c.width),
                    pixelBytes);
        return FX_SUCCESS;
    });
}

QX_API const void* UtlBandView(HROWBAND band, int32_t row) {
    if (band == nullptr) return nullptr;
    const uint8_t* copy = nullptr;
    if (!band->direct && locate(band, row, &copy) != FX_SUCCESS) return nullptr;
    if (copy != nullptr) return copy;
    // A row the bitmap has as it was; not one the band wrote already.
    if (row >= band->first && row < band->written) return nullptr;
    return direct_row(band->engine, row);
}

QX_API int32_t UtlBandWrite(HROWBAND band, const void* buffer, int32_t row) {
    return c_boundary([&]() -> int32_t {
        if (band == nullptr || buffer == nullptr) return FX_ERR_NULL_ARGUMENT;
        if (band->direct) {
            // One band straight on the engine: rows in any order, as UtlRowWrite takes them.
            const int32_t r = write_row(band->engine, buffer, row, band->engine->confine);
            if (r != FX_SUCCESS) return r;
            band->written = std::max(band->written, row + 1);
            return count_row(band->engine);
        }
        if (row < band->written || row >= band->last) return FX_ERR_INVALID_PARAMETER;
        band->written = row + 1;
        if (band->out == nullptr) return write_row(band->engine, buffer, row, band->engine->confine);
        const size_t i = static_cast<size_t>(row - band->first);
        std::memcpy(band->out + band->plan->stride * i, buffer, static_cast<size_t>(band->engine->row_bytes));
        band->outWritten[i] = 1;
        return FX_SUCCESS;
    });
}

}  // extern "C"

extern "C" {

QX_API void* UtlBandAccess(HROWBAND band, int32_t row) {
    if (band == nullptr || row < band->written || row >= band->last) return nullptr;
    if (band->direct) return UtlRowAccess(band->engine, row);
    if (band->out != nullptr) return nullptr;
    const UtlRowEngine* e = band->engine;
    if (e->confine && e->lease.region) return nullptr;
    return direct_row(e, row);
}

QX_API int32_t UtlBandCommit(HROWBAND band, int32_t row) {
    return c_boundary([&]() -> int32_t {
        if (band == nullptr) return FX_ERR_NULL_ARGUMENT;
        if (row < band->written || row >= band->last) return FX_ERR_INVALID_PARAMETER;
        band->written = row + 1;
        return band->direct ? count_row(band->engine) : FX_SUCCESS;
    });
}

}  // extern "C"
