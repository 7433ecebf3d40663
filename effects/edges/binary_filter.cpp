// Binary filter: morphological maximum (dilation) or minimum (erosion) over
// a square structuring element, turned to the bitmap's stored order.
//
// 1-bit bitmaps stay packed: each row is widened by the element's reach with
// replicated edge bits, and 64 output pixels at a time are the OR (any
// participating position set) or the AND (all set) of the rows shifted by
// each participating position. The palette order decides which of the two
// spreads the light colour. Gray and colour bitmaps go through the row
// engine, each sample plane on its own, edges repeated.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "client/vector_clones.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/edges/binary_filter";

using qx::fx::RowEngine;
using qx::fx::TrackedBlock;

constexpr int32_t kNotPart = BINARY_FILTER_NOT_PART;
// Largest side accepted: the record (12 + 4 n^2 bytes) must fit a 32-bit address space.
constexpr int32_t kMaxDimension = 32767;

struct Builtin {
    int32_t StructSize, UseMaximum, Dimension;
    int32_t Matrix[9];
};
static_assert(sizeof(Builtin) == 48);

constexpr int32_t N = kNotPart;
constexpr std::array<Builtin, BINARY_BUILTIN_COUNT> kBuiltins = {{
    {16, 1, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {16, 1, 3, {N, N, N, 0, 0, 0, N, N, N}},
    {16, 1, 3, {N, 0, N, N, 0, N, N, 0, N}},
    {16, 1, 3, {0, N, 0, N, 0, N, 0, N, 0}},
    {16, 0, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {16, 0, 3, {N, N, N, 0, 0, 0, N, N, N}},
    {16, 0, 3, {N, 0, N, N, 0, N, N, 0, N}},
    {16, 0, 3, {0, N, 0, N, 0, N, 0, N, 0}},
}};

// The element as the paths use it.
struct Element {
    bool maximum;
    int32_t n;
    const int32_t* matrix;  // n x n, row by row
};

// A copy of the element whose entry (i, j) comes from source entry map(i, j).
template <class Map>
bool turned_copy(TrackedBlock<int32_t>& copy, const Element& source, Map map) {
    const int64_t n = source.n;
    if (!copy.allocate(n * n)) return false;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            const auto [si, sj] = map(i, j, n);
            copy[i * n + j] = source.matrix[si * n + sj];
        }
    return true;
}

// Turns the element to the stored order: rows reversed if flip, then a
// clockwise rotation. The caller's record is never changed.
int32_t orient_element(const BitmapDescriptor* bitmap, Element* e, TrackedBlock<int32_t>& flipped,
                       TrackedBlock<int32_t>& rotated) {
    int32_t flip = 0;
    int32_t angle = 0;
    KrnOrientationTransform(1, bitmap->Orientation, &flip, &angle);
    if (flip != 0) {
        if (!turned_copy(flipped, *e, [](int64_t i, int64_t j, int64_t n) { return std::pair{n - 1 - i, j}; }))
            return FX_ERR_NO_MEMORY;
        e->matrix = flipped.get();
    }
    angle %= 360;
    if (angle < 0) angle += 360;
    if (angle == 0) return FX_SUCCESS;
    bool ok = false;
    if (angle == 90)
        ok = turned_copy(rotated, *e, [](int64_t i, int64_t j, int64_t n) { return std::pair{n - 1 - j, i}; });
    else if (angle == 180)
        ok = turned_copy(rotated, *e, [](int64_t i, int64_t j, int64_t n) { return std::pair{n - 1 - i, n - 1 - j}; });
    else
        ok = turned_copy(rotated, *e, [](int64_t i, int64_t j, int64_t n) { return std::pair{j, n - 1 - i}; });
    if (!ok) return FX_ERR_NO_MEMORY;
    flipped.reset();
    e->matrix = rotated.get();
    return FX_SUCCESS;
}

// ---- 1-bit path ------------------------------------------------------------------------

struct Position {
    int32_t row, column;
};

// What the classification of the matrix values leaves.
struct BitPlan {
    enum Kind { Constant, Filter } kind = Filter;
    bool constantLight = false;
    TrackedBlock<Position> positions{kModule, __LINE__};
    int64_t count = 0;
};

// false when the position list cannot be allocated.
bool classify(const Element& e, BitPlan& plan) {
    const int64_t count = static_cast<int64_t>(e.n) * e.n;
    if (!plan.positions.allocate(count)) return false;
    for (int64_t i = 0; i < count; ++i) {
        const int32_t v = e.matrix[i];
        if (v == kNotPart) continue;
        if (e.maximum ? v >= 128 : v < -127) {
            plan.kind = BitPlan::Constant;
            plan.constantLight = e.maximum;
            return true;
        }
        if (v >= -127 && v <= 127)
            plan.positions[plan.count++] = {static_cast<int32_t>(i / e.n), static_cast<int32_t>(i % e.n)};
    }
    if (plan.count == 0) {
        plan.kind = BitPlan::Constant;
        plan.constantLight = !e.maximum;
    }
    return true;
}

// Bits of a packed row in 64-bit words, the first pixel in the most
// significant bit of word 0.
void set_bits(uint64_t* words, int64_t from, int64_t to, bool value) {
    for (int64_t i = from; i < to;) {
        const int64_t w = i / 64;
        const int64_t s = i % 64;
        const int64_t span = std::min<int64_t>(64 - s, to - i);
        const uint64_t mask = (span == 64 ? ~uint64_t{0} : ((uint64_t{1} << span) - 1)) << (64 - s - span);
        words[w] = value ? (words[w] | mask) : (words[w] & ~mask);
        i += span;
    }
}

inline bool get_bit(const uint64_t* words, int64_t i) { return (words[i / 64] >> (63 - i % 64)) & 1u; }

inline uint64_t bits_at(const uint64_t* words, int64_t position) {
    const int64_t w = position / 64;
    const int32_t s = static_cast<int32_t>(position % 64);
    return s == 0 ? words[w] : (words[w] << s) | (words[w + 1] >> (64 - s));
}

// A stored row widened by `left` copies of its first pixel and replicated
// last pixels after it (padded bit i = pixel clamp(i - left)).
void widen_row(const uint8_t* stored, int32_t storedBytes, int32_t width, int32_t left, int64_t paddedBits,
               uint64_t* scratch, int64_t scratchWords, uint64_t* out, int64_t outWords) {
    std::fill(scratch, scratch + scratchWords, uint64_t{0});
    for (int32_t i = 0; i < storedBytes; ++i)
        scratch[i / 8] |= static_cast<uint64_t>(stored[i]) << (56 - 8 * (i % 8));
    const int64_t q = left / 64;
    const int32_t s = left % 64;
    for (int64_t i = 0; i < outWords; ++i) {
        const int64_t from = i - q;
        uint64_t v = 0;
        if (from >= 0 && from < scratchWords) v = s == 0 ? scratch[from] : scratch[from] >> s;
        if (s != 0 && from - 1 >= 0 && from - 1 < scratchWords) v |= scratch[from - 1] << (64 - s);
        out[i] = v;
    }
    const bool first = get_bit(scratch, 0);
    const bool last = get_bit(scratch, width - 1);
    set_bits(out, 0, left, first);
    set_bits(out, int64_t{left} + width, paddedBits, last);
}

int32_t put_constant(BitmapDescriptor* bitmap, uint8_t* row, bool setBits) {
    const int32_t bpl = bitmap->BytesPerLine;
    std::memset(row, setBits ? 0xFF : 0x00, static_cast<size_t>(bpl));
    for (int32_t y = 0; y < bitmap->Height; ++y) {
        const int32_t r = KrnPutRow(bitmap, row, y, bpl);
        if (r < 0) return r;
    }
    return FX_SUCCESS;
}

// Calls KrnAccessEnd on every path once access began.
struct Access {
    BitmapDescriptor* bitmap;
    int32_t token;
    ~Access() { KrnAccessEnd(bitmap, token); }
};

// Packed output rows a .. b-1 from the rows they reach, handed to
// emit(y, row) in order; a ring of its own.
template <class Emit>
int32_t bitonal_rows(const BitmapDescriptor* bitmap, const Element& e, const BitPlan& plan, bool any, int32_t a,
                     int32_t b, const Emit& emit) {
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    const int32_t bpl = bitmap->BytesPerLine;
    const int32_t left = (e.n - 1) / 2;
    const int64_t outWords = (int64_t{width} + 63) / 64;
    const int64_t paddedBits = int64_t{width} + e.n - 1;
    const int64_t paddedWords = (outWords * 64 + e.n + 63) / 64 + 1;
    const int64_t scratchWords = (int64_t{bpl} + 7) / 8 + 1;
    // Row r in slot r mod n: no more slots than the picture has rows.
    const int64_t slots = std::min(e.n, height);
    TrackedBlock<uint8_t> row(kModule, __LINE__), output(kModule, __LINE__);
    TrackedBlock<uint64_t> ring(kModule, __LINE__), scratch(kModule, __LINE__), acc(kModule, __LINE__);
    if (!row.allocate(bpl) || !output.allocate(bpl) || !ring.allocate(paddedWords * slots) ||
        !scratch.allocate(scratchWords) || !acc.allocate(outWords))
        return FX_ERR_NO_MEMORY;
    int32_t nextRow = std::max(a - left, 0);
    for (int32_t y = a; y < b; ++y) {
        const int32_t lastNeeded = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + e.n / 2, height - 1));
        for (; nextRow <= lastNeeded; ++nextRow) {
            const int32_t got = KrnGetRow(bitmap, row.get(), nextRow, bpl);
            if (got < 0) return got;
            const int32_t slot = nextRow % e.n;
            widen_row(row.get(), bpl, width, left, paddedBits, scratch.get(), scratchWords,
                      ring.get() + slot * paddedWords, paddedWords);
        }
        uint64_t* w = acc.get();
        std::fill(w, w + outWords, any ? uint64_t{0} : ~uint64_t{0});
        for (int64_t k = 0; k < plan.count; ++k) {
            const Position p = plan.positions[k];
            const int32_t source = static_cast<int32_t>(std::clamp<int64_t>(int64_t{y} - left + p.row, 0, height - 1));
            const uint64_t* words = ring.get() + (source % e.n) * paddedWords;
            if (any)
                for (int64_t i = 0; i < outWords; ++i) w[i] |= bits_at(words, i * 64 + p.column);
            else
                for (int64_t i = 0; i < outWords; ++i) w[i] &= bits_at(words, i * 64 + p.column);
        }
        uint8_t* out = output.get();
        std::memset(out, 0, static_cast<size_t>(bpl));
        for (int32_t i = 0; i < (width + 7) / 8; ++i) out[i] = static_cast<uint8_t>(w[i / 8] >> (56 - 8 * (i % 8)));
        if (const int32_t r = emit(y, out); r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

// Rows of the packed picture computed by one task.
constexpr int32_t kBitonalTaskRows = 32;

int32_t bitonal_path(BitmapDescriptor* bitmap, const Element& e, bool lightIsSet) {
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    const int32_t bpl = bitmap->BytesPerLine;
    if (width < 1 || height < 1 || bpl < (width + 7) / 8) return FX_ERR_INVALID_PARAMETER;
    int32_t maxSegments = 0;
    if (const int32_t r = DisMaxRowSegments(bitmap, &maxSegments); r != FX_SUCCESS) return r;
    TrackedBlock<uint8_t> row(kModule, __LINE__);
    TrackedBlock<int32_t> segments(kModule, __LINE__);
    if (!row.allocate(bpl) || !segments.allocate(std::max(maxSegments, 2))) return FX_ERR_NO_MEMORY;

    BitPlan plan;
    if (!classify(e, plan)) return FX_ERR_NO_MEMORY;
    const int32_t token = KrnAccessBegin(bitmap);
    if (token < 0) return token;
    Access access{bitmap, token};
    if (plan.kind == BitPlan::Constant) return put_constant(bitmap, row.get(), plan.constantLight == lightIsSet);

    // Output bit set when any participating bit is set, or when all are.
    const bool any = e.maximum == lightIsSet;
    // On several threads the rows are made into one packed picture first
    // (an eighth of a byte per pixel), then written in order as below.
    const int32_t threads = KrnCallThreads();
    TrackedBlock<uint8_t> made(kModule, __LINE__);
    const bool split = threads > 1 && height > kBitonalTaskRows;
    if (split && !made.allocate(int64_t{height} * bpl)) return FX_ERR_NO_MEMORY;

    void* userData = nullptr;
    const KrnProgressCallback progress = KrnGetProgressCallback(&userData);
    if (progress != nullptr) {
        const int32_t r = progress(0, userData);
        if (r != FX_SUCCESS) return r;
    }
    int32_t reported = 0;
    auto put = [&](int32_t y, const uint8_t* out) -> int32_t {
        int32_t count = 0;
        if (const int32_t r = DisGetRowSegments(bitmap, y, segments.get(), &count); r != FX_SUCCESS) return r;
        if (const int32_t r = KrnPutRowSegments(bitmap, out, y, 0, segments.get(), count, 1); r != FX_SUCCESS)
            return r;
        const int32_t percent = static_cast<int32_t>(int64_t{100} * (y + 1) / height);
        if (progress != nullptr && percent > reported) {
            reported = percent;
            if (const int32_t r = progress(percent, userData); r != FX_SUCCESS) return r;
        }
        return FX_SUCCESS;
    };
    if (!split) return bitonal_rows(bitmap, e, plan, any, 0, height, put);
    const int32_t tasks = (height + kBitonalTaskRows - 1) / kBitonalTaskRows;
    const int32_t r = qx::fx::parallel_for(tasks, threads, [&](int32_t task, int32_t) {
        const int32_t a = task * kBitonalTaskRows;
        return bitonal_rows(bitmap, e, plan, any, a, std::min(a + kBitonalTaskRows, height),
                            [&](int32_t y, const uint8_t* out) {
                                std::memcpy(made.get() + int64_t{y} * bpl, out, static_cast<size_t>(bpl));
                                return FX_SUCCESS;
                            });
    });
    if (r != FX_SUCCESS) return r;
    for (int32_t y = 0; y < height; ++y)
        if (const int32_t w = put(y, made.get() + int64_t{y} * bpl); w != FX_SUCCESS) return w;
    return FX_SUCCESS;
}

// ---- sample paths ---------------------------------------------------------------------------

// A participating position with its offset on the sample's scale.
struct Tap {
    int32_t row, column;
    int32_t offset;
};

// The taps into `taps` (room for n^2); returns their number, -1 when the
// list cannot be allocated.
int64_t sample_taps(const Element& e, bool wide, TrackedBlock<Tap>& taps) {
    const int64_t count = static_cast<int64_t>(e.n) * e.n;
    if (!taps.allocate(count)) return -1;
    int64_t used = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int32_t v = e.matrix[i];
        if (v == kNotPart) continue;
        // Every offset of 255 or more saturates alike; the clamp keeps the sums in range.
        const int32_t limited = std::clamp(v, -255, 255);
        taps[used++] = {static_cast<int32_t>(i / e.n), static_cast<int32_t>(i % e.n), wide ? limited * 257 : limited};
    }
    return used;
}

// out[i] = max or min of out[i] and clamp(src[i] + offset) over `count` samples.
template <class T, bool Maximum>
QX_VECTOR_CLONES void fold_as(T* __restrict out, const T* __restrict src, int64_t count, int32_t offset) {
    constexpr int32_t top = std::numeric_limits<T>::max();
    if (offset == 0) {
        for (int64_t i = 0; i < count; ++i) out[i] = Maximum ? std::max(out[i], src[i]) : std::min(out[i], src[i]);
        return;
    }
    for (int64_t i = 0; i < count; ++i) {
        const T v = static_cast<T>(std::clamp(static_cast<int32_t>(src[i]) + offset, 0, top));
        out[i] = Maximum ? std::max(out[i], v) : std::min(out[i], v);
    }
}

// The output row buffer is never one of the input rows.
template <class T>
void fold(T* out, const T* src, int64_t count, int32_t offset, bool maximum) {
    if (maximum)
        fold_as<T, true>(out, src, count, offset);
    else
        fold_as<T, false>(out, src, count, offset);
}

// A full 3 x 3 element with one offset for every position is separable:
// clamp(s + v) grows with s, so the extreme of the offset samples is the
// offset extreme, and the extreme over the square is the extreme over the
// column of the row extremes. h[i] = extreme of padded[i], [i + c], [i + 2c].
template <class T, bool Maximum>
QX_VECTOR_CLONES void row_extremes(const T* __restrict padded, T* __restrict h, int64_t count, int64_t c) {
    for (int64_t i = 0; i < count; ++i) {
        const T a = padded[i], b = padded[i + c], d = padded[i + 2 * c];
        h[i] = Maximum ? std::max(std::max(a, b), d) : std::min(std::min(a, b), d);
    }
}

template <class T, bool Maximum>
QX_VECTOR_CLONES void column_extremes(const T* __restrict h0, const T* __restrict h1, const T* __restrict h2,
                                      T* __restrict out, int64_t count, int32_t offset) {
    constexpr int32_t top = std::numeric_limits<T>::max();
    if (offset == 0) {
        for (int64_t i = 0; i < count; ++i)
            out[i] = Maximum ? std::max(std::max(h0[i], h1[i]), h2[i]) : std::min(std::min(h0[i], h1[i]), h2[i]);
        return;
    }
    for (int64_t i = 0; i < count; ++i) {
        const T e = Maximum ? std::max(std::max(h0[i], h1[i]), h2[i]) : std::min(std::min(h0[i], h1[i]), h2[i]);
        out[i] = static_cast<T>(std::clamp(static_cast<int32_t>(e) + offset, 0, top));
    }
}

// Any element whose positions share one offset: out[i] is the offset extreme
// of the K source rows (K known here, so the loop over them unrolls).
template <class T, bool Maximum, int K>
QX_VECTOR_CLONES void fused_extremes(const T* const* sources, T* __restrict out, int64_t count, int32_t offset) {
    constexpr int32_t top = std::numeric_limits<T>::max();
    const T* src[K];
    for (int k = 0; k < K; ++k) src[k] = sources[k];
    for (int64_t i = 0; i < count; ++i) {
        T e = src[0][i];
        for (int k = 1; k < K; ++k) e = Maximum ? std::max(e, src[k][i]) : std::min(e, src[k][i]);
        out[i] = e;
    }
    if (offset != 0)
        for (int64_t i = 0; i < count; ++i) out[i] = static_cast<T>(std::clamp(static_cast<int32_t>(out[i]) + offset, 0, top));
}

template <class T, bool Maximum>
void fused_any(const T* const* sources, int32_t k, T* out, int64_t count, int32_t offset) {
    switch (k) {
        case 1: fused_extremes<T, Maximum, 1>(sources, out, count, offset); break;
        case 2: fused_extremes<T, Maximum, 2>(sources, out, count, offset); break;
        case 3: fused_extremes<T, Maximum, 3>(sources, out, count, offset); break;
        case 4: fused_extremes<T, Maximum, 4>(sources, out, count, offset); break;
        case 5: fused_extremes<T, Maximum, 5>(sources, out, count, offset); break;
        case 6: fused_extremes<T, Maximum, 6>(sources, out, count, offset); break;
        case 7: fused_extremes<T, Maximum, 7>(sources, out, count, offset); break;
        case 8: fused_extremes<T, Maximum, 8>(sources, out, count, offset); break;
        default: fused_extremes<T, Maximum, 9>(sources, out, count, offset); break;
    }
}

template <class T, bool Maximum>
int32_t separable_3x3(HROWENGINE engine, HROWBAND band, int32_t first, int32_t last, int32_t width, int32_t height,
                      int32_t offset) {
    const int32_t channels = UtlRowChannels(engine);
    const int64_t samples = static_cast<int64_t>(width) * channels;
    const int64_t paddedBytes = int64_t{UtlRowBytes(engine)} + 2 * int64_t{channels} * static_cast<int64_t>(sizeof(T));
    TrackedBlock<T> padded(kModule, __LINE__), output(kModule, __LINE__), h0(kModule, __LINE__),
        h1(kModule, __LINE__), h2(kModule, __LINE__);
    if (!padded.allocate_bytes(paddedBytes) || !output.allocate(samples) || !h0.allocate(samples) ||
        !h1.allocate(samples) || !h2.allocate(samples))
        return FX_ERR_NO_MEMORY;
    T* h[3] = {h0.get(), h1.get(), h2.get()};
    int32_t r = FX_SUCCESS;
    if ((r = UtlBandReadPadded(band, padded.get(), std::max(first - 1, 0))) != FX_SUCCESS) return r;
    row_extremes<T, Maximum>(padded.get(), h[0], samples, channels);
    if ((r = UtlBandReadPadded(band, padded.get(), first)) != FX_SUCCESS) return r;
    row_extremes<T, Maximum>(padded.get(), h[1], samples, channels);
    for (int32_t y = first; y < last; ++y) {
        if ((r = UtlBandReadPadded(band, padded.get(), std::min(y + 1, height - 1))) != FX_SUCCESS) return r;
        row_extremes<T, Maximum>(padded.get(), h[2], samples, channels);
        column_extremes<T, Maximum>(h[0], h[1], h[2], output.get(), samples, offset);
        if ((r = UtlBandWrite(band, output.get(), y)) != FX_SUCCESS) return r;
        std::rotate(h, h + 1, h + 3);
    }
    return FX_SUCCESS;
}

template <class T>
int32_t sample_3x3(HROWENGINE engine, HROWBAND band, int32_t first, int32_t last, int32_t width, int32_t height,
                   const Element& e, const Tap* taps, int64_t tapCount) {
    const int32_t channels = UtlRowChannels(engine);
    const int64_t bufferBytes = int64_t{UtlRowBytes(engine)} + 2 * int64_t{channels} * static_cast<int64_t>(sizeof(T));
    const Tap* t0 = taps;
    const bool oneOffset = std::all_of(t0, t0 + tapCount, [&](const Tap& t) { return t.offset == t0->offset; });
    if (tapCount == 9 && oneOffset) {
        return e.maximum ? separable_3x3<T, true>(engine, band, first, last, width, height, t0->offset)
                         : separable_3x3<T, false>(engine, band, first, last, width, height, t0->offset);
    }
    TrackedBlock<T> output(kModule, __LINE__), b0(kModule, __LINE__), b1(kModule, __LINE__), b2(kModule, __LINE__);
    if (!output.allocate_bytes(bufferBytes) || !b0.allocate_bytes(bufferBytes) || !b1.allocate_bytes(bufferBytes) ||
        !b2.allocate_bytes(bufferBytes))
        return FX_ERR_NO_MEMORY;
    const T start = e.maximum ? T{0} : std::numeric_limits<T>::max();
    const int64_t samples = static_cast<int64_t>(width) * channels;
    T* rows[3] = {b0.get(), b1.get(), b2.get()};
    int32_t r = FX_SUCCESS;
    if ((r = UtlBandReadPadded(band, rows[0], std::max(first - 1, 0))) != FX_SUCCESS) return r;
    if ((r = UtlBandReadPadded(band, rows[1], first)) != FX_SUCCESS) return r;
    for (int32_t y = first; y < last; ++y) {
        if ((r = UtlBandReadPadded(band, rows[2], std::min(y + 1, height - 1))) != FX_SUCCESS) return r;
        T* out = output.get();
        if (oneOffset && tapCount > 0) {
            const T* sources[9];
            for (int64_t k = 0; k < tapCount; ++k) sources[k] = rows[taps[k].row] + int64_t{taps[k].column} * channels;
            const int32_t count = static_cast<int32_t>(tapCount);
            if (e.maximum)
                fused_any<T, true>(sources, count, out, samples, t0->offset);
            else
                fused_any<T, false>(sources, count, out, samples, t0->offset);
        } else {
            std::fill(out, out + samples, start);
            for (int64_t k = 0; k < tapCount; ++k) {
                const Tap& t = taps[k];
                fold(out, rows[t.row] + int64_t{t.column} * channels, samples, t.offset, e.maximum);
            }
        }
        if ((r = UtlBandWrite(band, out, y)) != FX_SUCCESS) return r;
        std::rotate(rows, rows + 1, rows + 3);
    }
    return FX_SUCCESS;
}

template <class T>
int32_t sample_general(HROWENGINE engine, HROWBAND band, int32_t first, int32_t last, int32_t width, int32_t height,
                       const Element& e, const Tap* taps, int64_t tapCount) {
    const int32_t channels = UtlRowChannels(engine);
    const int32_t n = e.n;
    const int32_t above = (n - 1) / 2;
    const int64_t samples = static_cast<int64_t>(width) * channels;
    const int64_t paddedSamples = (int64_t{width} + n - 1) * channels;
    const int64_t rowBytes = UtlRowBytes(engine);
    // Rows y - above .. y + n/2 of the band's output rows, widened by the
    // element's reach: slot r mod n (no more slots than the picture has rows).
    const int64_t slots = std::min(n, height);
    TrackedBlock<T> output(kModule, __LINE__), input(kModule, __LINE__), ring(kModule, __LINE__);
    if (!output.allocate_bytes(rowBytes) || !input.allocate_bytes(rowBytes) || !ring.allocate(paddedSamples * slots))
        return FX_ERR_NO_MEMORY;
    const T start = e.maximum ? T{0} : std::numeric_limits<T>::max();
    const int64_t leftSamples = static_cast<int64_t>(above) * channels;
    const int64_t rightPixels = n / 2;
    int32_t r = FX_SUCCESS;
    int32_t nextRow = std::max(first - above, 0);
    for (int32_t y = first; y < last; ++y) {
        const int32_t lastNeeded = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + n / 2, height - 1));
        for (; nextRow <= lastNeeded; ++nextRow) {
            if ((r = UtlBandRead(band, input.get(), nextRow)) != FX_SUCCESS) return r;
            T* slot = ring.get() + (nextRow % n) * paddedSamples;
            const T* in = input.get();
            for (int64_t p = 0; p < above; ++p) std::copy(in, in + channels, slot + p * channels);
            std::copy(in, in + samples, slot + leftSamples);
            for (int64_t p = 0; p < rightPixels; ++p)
                std::copy(in + samples - channels, in + samples, slot + leftSamples + samples + p * channels);
        }
        T* out = output.get();
        std::fill(out, out + samples, start);
        for (int64_t k = 0; k < tapCount; ++k) {
            const Tap& t = taps[k];
            const int32_t source = static_cast<int32_t>(std::clamp<int64_t>(int64_t{y} - above + t.row, 0, height - 1));
            const T* row = ring.get() + (source % n) * paddedSamples;
            fold(out, row + int64_t{t.column} * channels, samples, t.offset, e.maximum);
        }
        if ((r = UtlBandWrite(band, out, y)) != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

// Gray and colour samples: rows in bands on the call's threads, each output
// row from the rows its element reaches.
int32_t sample_path(BitmapDescriptor* bitmap, const Element& e) {
    RowEngine engine;
    if (const int32_t r = engine.open(bitmap, 2); r != FX_SUCCESS) return r;
    const int32_t channels = engine.channels();
    if (channels < 1 || channels > 4) return FX_ERR_INVALID_PARAMETER;
    const int32_t bits = engine.sample_bits();
    if (bits != 8 && bits != 16) return FX_ERR_INVALID_PARAMETER;
    TrackedBlock<Tap> taps(kModule, __LINE__);
    const int64_t tapCount = sample_taps(e, bits == 16, taps);
    if (tapCount < 0) return FX_ERR_NO_MEMORY;
    if (const int32_t r = UtlRowBegin(engine.get()); r != FX_SUCCESS) return r;
    const int32_t width = bitmap->Width, height = bitmap->Height;
    const int32_t halo = std::min(e.n / 2, height);
    HROWENGINE h = engine.get();
    return qx::fx::run_bands(h, 0, height, halo, KrnCallThreads(), [&](HROWBAND band, int32_t first, int32_t last, int32_t) {
        return qx::fx::by_sample_type(bits, [&](auto s) {
            using T = decltype(s);
            if (e.n == 3) return sample_3x3<T>(h, band, first, last, width, height, e, taps.get(), tapCount);
            return sample_general<T>(h, band, first, last, width, height, e, taps.get(), tapCount);
        });
    });
}

int32_t binary_filter(BitmapDescriptor* bitmap, const BinaryFilter* filter) {
    const int32_t checked = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NULL_ARGUMENT);
    if (checked != FX_SUCCESS) return checked;
    const uintptr_t value = reinterpret_cast<uintptr_t>(filter);
    if (value < 0x10000u) {
        if (value >= BINARY_BUILTIN_COUNT) return FX_ERR_INVALID_PARAMETER;
        filter = reinterpret_cast<const BinaryFilter*>(&kBuiltins[value]);
    }
    if (filter->StructSize != QX_BINARY_FILTER_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (filter->Dimension < 1 || filter->Dimension > kMaxDimension) return FX_ERR_INVALID_PARAMETER;

    Element e{filter->UseMaximum != 0, filter->Dimension, filter->Matrix};
    TrackedBlock<int32_t> flipped(kModule, __LINE__), rotated(kModule, __LINE__);
    if (const int32_t r = orient_element(bitmap, &e, flipped, rotated); r != FX_SUCCESS) return r;

    int32_t result = FX_SUCCESS;
    if (bitmap->BitsPerPixel == 1) {
        const int32_t kind = KrnGrayKind(bitmap);
        if (kind != 1 && kind != 2) return FX_ERR_INVALID_PARAMETER;
        result = bitonal_path(bitmap, e, kind == 1);
    } else {
        result = sample_path(bitmap, e);
    }
    if (result == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return result;
}

}  // namespace

QX_API int32_t Qx_BinaryFilterBitmap(BitmapDescriptor* bitmap, const BinaryFilter* filter) {
    return qx::fx::c_boundary([&] { return binary_filter(bitmap, filter); });
}
