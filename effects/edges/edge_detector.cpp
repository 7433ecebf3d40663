// Edge maps: Sobel and Prewitt gradients across rows, across columns or
// both, and the fourteen edge masks shared with the anti-alias filter. Every
// tested sample becomes the largest value of its size or 0.
//
// Across columns the gradient is the row gradient of the transposed picture;
// it is computed on the rows as stored, with the transposed pass's progress.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "client/vector_clones.h"
#include "edges/edge_masks.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/edges/edge_detector";

using qx::fx::by_sample_type;
using qx::fx::RowEngine;
using qx::fx::SilencedProgress;
using qx::fx::TrackedBlock;
using qx::fx::WorkingBitmap;

struct Gradient {
    int32_t shift;    // centre weight 2^shift
    int32_t divisor;  // |G| is divided by it
};
constexpr Gradient kSobel{1, 4};
constexpr Gradient kPrewitt{0, 3};

// Samples outside left .. right-1 keep the current row's values, so a write
// of the whole row never changes them.
template <class T>
void keep_outside(T* out, const T* current, int32_t width, int32_t channels, int32_t left, int32_t right) {
    const int64_t l = static_cast<int64_t>(left) * channels;
    const int64_t r = static_cast<int64_t>(right) * channels;
    const int64_t n = static_cast<int64_t>(width) * channels;
    std::copy(current, current + l, out);
    std::copy(current + r, current + n, out + r);
}

// One output row of a gradient from padded rows (one replicated pixel at
// each end, so sample i of the unpadded row sits at i + channels and its
// neighbours at i and i + 2 channels): |G| / D > t exactly when
// |G| >= D (t + 1). |G| <= 4 x the largest sample, so 8-bit samples are
// summed in 16 bits and 16-bit ones in 32; a limit above that range marks
// nothing either way.
template <class T>
QX_VECTOR_CLONES void gradient_row(const T* __restrict above, const T* __restrict below, T* __restrict out,
                                   int32_t channels, int64_t first, int64_t last, int32_t shift, int64_t limit) {
    using Acc = std::conditional_t<sizeof(T) == 1, int16_t, int32_t>;
    const T top = std::numeric_limits<T>::max();
    const Acc bound = static_cast<Acc>(std::min<int64_t>(limit, std::numeric_limits<Acc>::max()));
    const int64_t c2 = 2 * static_cast<int64_t>(channels);
    const int64_t c = channels;
    const Acc weight = static_cast<Acc>(1 << shift);
    for (int64_t i = first; i < last; ++i) {
        const Acc centre = static_cast<Acc>((static_cast<Acc>(below[i + c]) - static_cast<Acc>(above[i + c])) * weight);
        const Acc g = static_cast<Acc>(centre + static_cast<Acc>(below[i]) + static_cast<Acc>(below[i + c2]) -
                                       static_cast<Acc>(above[i]) - static_cast<Acc>(above[i + c2]));
        const Acc magnitude = static_cast<Acc>(g < 0 ? -g : g);
        out[i] = magnitude >= bound ? top : T{0};
    }
}

// One sample of the row gradient, by the rule of gradient_row, from
// unpadded rows with its left and right neighbours at l and r.
template <class T>
T gradient_sample(const T* above, const T* below, int64_t i, int64_t l, int64_t r, int32_t shift, int64_t limit) {
    using Acc = std::conditional_t<sizeof(T) == 1, int16_t, int32_t>;
    const int64_t bound = std::min<int64_t>(limit, std::numeric_limits<Acc>::max());
    const int64_t g = (int64_t{below[i]} - int64_t{above[i]}) * (int64_t{1} << shift) + below[l] + below[r] - above[l] -
                      above[r];
    return std::llabs(g) >= bound ? std::numeric_limits<T>::max() : T{0};
}

// Samples first .. last-1 of the row gradient from unpadded rows of
// `samples` samples: the first and the last pixel stand in for their
// missing neighbour, as the padded rows' copies do.
template <class T>
void gradient_row_unpadded(const T* above, const T* below, T* out, int32_t channels, int64_t samples, int64_t first,
                           int64_t last, int32_t shift, int64_t limit) {
    const int64_t c = channels;
    const int64_t lo = std::clamp(c, first, last);
    const int64_t hi = std::clamp(samples - c, lo, last);
    for (int64_t i = first; i < lo; ++i)
        out[i] = gradient_sample(above, below, i, i, i + c < samples ? i + c : i, shift, limit);
    if (hi > lo) gradient_row<T>(above + (lo - c), below + (lo - c), out + lo, channels, 0, hi - lo, shift, limit);
    for (int64_t i = std::max(hi, lo); i < last; ++i)
        out[i] = gradient_sample(above, below, i, i >= c ? i - c : i, i, shift, limit);
}

// The row gradient where the band's rows can be changed where they lie:
// each row is kept aside before it is overwritten, as the row above the
// next one, and the rows below are read where they lie, so a row costs one
// copy instead of a padded read and a write. False (nothing done) where
// the rows cannot be changed in place.
template <class T>
bool gradient_rows_in_place(HROWENGINE engine, HROWBAND band, int32_t first, int32_t last, const RECT& rc,
                            int32_t width, int32_t height, uint32_t threshold, Gradient family, int32_t* result) {
    if (UtlBandAccess(band, first) == nullptr) return false;
    const int32_t channels = UtlRowChannels(engine);
    const int64_t samples = static_cast<int64_t>(width) * channels;
    TrackedBlock<T> kept[2] = {{kModule, __LINE__}, {kModule, __LINE__}};
    TrackedBlock<T> spare(kModule, __LINE__);
    if (!kept[0].allocate(samples) || !kept[1].allocate(samples) || !spare.allocate_bytes(UtlRowBytes(engine))) {
        *result = FX_ERR_NO_MEMORY;
        return true;
    }
    const int64_t limit = static_cast<int64_t>(family.divisor) * (static_cast<int64_t>(threshold) + 1);
    const int64_t firstSample = static_cast<int64_t>(rc.left) * channels;
    const int64_t lastSample = static_cast<int64_t>(rc.right) * channels;
    // A row as it was before the pass: where it lies, or read into `into`.
    auto before = [&](int32_t row, T* into, int32_t* r) -> const T* {
        if (const void* v = UtlBandView(band, row)) return static_cast<const T*>(v);
        *r = UtlBandRead(band, into, row);
        return *r == FX_SUCCESS ? into : nullptr;
    };
    *result = FX_SUCCESS;
    const T* above = nullptr;
    if (first > 0 && (above = before(first - 1, kept[1].get(), result)) == nullptr) return true;
    for (int32_t y = first; y < last; ++y) {
        T* row = static_cast<T*>(UtlBandAccess(band, y));
        if (row == nullptr) {
            *result = FX_ERR_INVALID_PARAMETER;
            return true;
        }
        T* current = kept[(y - first) & 1].get();
        std::copy(row, row + samples, current);
        if (y == 0) above = current;
        const T* below = current;
        if (y + 1 < height && (below = before(y + 1, spare.get(), result)) == nullptr) return true;
        gradient_row_unpadded<T>(above, below, row, channels, samples, firstSample, lastSample, family.shift, limit);
        if ((*result = UtlBandCommit(band, y)) != FX_SUCCESS) return true;
        above = current;
    }
    return true;
}

// Rows first .. last-1 of the row gradient, each from the padded rows
// around it (rows replicated at the picture's top and bottom).
template <class T>
int32_t gradient_rows(HROWENGINE engine, HROWBAND band, int32_t first, int32_t last, const RECT& rc,
                      int32_t width, int32_t height, uint32_t threshold, Gradient family) {
    if (int32_t r = FX_SUCCESS;
        gradient_rows_in_place<T>(engine, band, first, last, rc, width, height, threshold, family, &r))
        return r;
    const int32_t channels = UtlRowChannels(engine);
    TrackedBlock<uint8_t> buffers[4] = {{kModule, __LINE__}, {kModule, __LINE__}, {kModule, __LINE__},
                                        {kModule, __LINE__}};
    for (auto& b : buffers) {
        b.adopt(UtlRowAllocBuffer(engine));
        if (!b) return FX_ERR_NO_MEMORY;
    }
    const int64_t limit = static_cast<int64_t>(family.divisor) * (static_cast<int64_t>(threshold) + 1);
    T* above = reinterpret_cast<T*>(buffers[0].get());
    T* current = reinterpret_cast<T*>(buffers[1].get());
    T* below = reinterpret_cast<T*>(buffers[2].get());
    T* out = reinterpret_cast<T*>(buffers[3].get());
    int32_t r = UtlBandReadPadded(band, above, std::max(first - 1, 0));
    if (r != FX_SUCCESS) return r;
    r = UtlBandReadPadded(band, current, first);
    if (r != FX_SUCCESS) return r;
    const int64_t firstSample = static_cast<int64_t>(rc.left) * channels;
    const int64_t lastSample = static_cast<int64_t>(rc.right) * channels;
    const bool partial = rc.left > 0 || rc.right < width;
    for (int32_t y = first; y < last; ++y) {
        r = UtlBandReadPadded(band, below, std::min(y + 1, height - 1));
        if (r != FX_SUCCESS) return r;
        if (partial) keep_outside(out, current + channels, width, channels, rc.left, rc.right);
        gradient_row<T>(above, below, out, channels, firstSample, lastSample, family.shift, limit);
        r = UtlBandWrite(band, out, y);
        if (r != FX_SUCCESS) return r;
        T* reused = above;
        above = current;
        current = below;
        below = reused;
    }
    return FX_SUCCESS;
}

// The gradient across columns from three padded rows (above, current,
// below; rows replicated at the picture's top and bottom): the difference
// of the right and left neighbours, centre row weighted 2^shift. This is
// the row gradient of the transposed picture, sample for sample.
template <class T>
QX_VECTOR_CLONES void column_gradient_row(const T* __restrict r0, const T* __restrict r1, const T* __restrict r2,
                                          T* __restrict out, int32_t channels, int64_t first, int64_t last,
                                          int32_t shift, int64_t limit) {
    using Acc = std::conditional_t<sizeof(T) == 1, int16_t, int32_t>;
    const T top = std::numeric_limits<T>::max();
    const Acc bound = static_cast<Acc>(std::min<int64_t>(limit, std::numeric_limits<Acc>::max()));
    const int64_t c2 = 2 * static_cast<int64_t>(channels);
    const Acc weight = static_cast<Acc>(1 << shift);
    for (int64_t i = first; i < last; ++i) {
        const Acc centre = static_cast<Acc>((static_cast<Acc>(r1[i + c2]) - static_cast<Acc>(r1[i])) * weight);
        const Acc g = static_cast<Acc>(centre + static_cast<Acc>(r0[i + c2]) + static_cast<Acc>(r2[i + c2]) -
                                       static_cast<Acc>(r0[i]) - static_cast<Acc>(r2[i]));
        const Acc magnitude = static_cast<Acc>(g < 0 ? -g : g);
        out[i] = magnitude >= bound ? top : T{0};
    }
}

// Progress of a pass over the picture's columns as the row engine counts
// the rows of the transposed picture: `total` (the picture's width) rows,
// first .. last, a percent reported only when it grew.
class ColumnProgress {
public:
    ColumnProgress(int32_t first, int32_t last, int32_t total) : first_(first), last_(last), total_(total), reported_(first) {
        callback_ = KrnGetProgressCallback(&userData_);
    }
    bool silent() const { return callback_ == nullptr; }
    // Counts columns up to `columns`; the first answer other than 1 stops
    // the counting and is kept, with the number of columns counted by then.
    void count_to(int64_t columns) {
        while (stop_ == FX_SUCCESS && counted_ < columns) {
            ++counted_;
            int64_t percent = last_;
            if (total_ > 0)
                percent = first_ + (static_cast<int64_t>(last_) - first_) * std::min<int64_t>(counted_, total_) / total_;
            if (percent <= reported_) continue;
            reported_ = static_cast<int32_t>(percent);
            if (callback_ != nullptr) stop_ = callback_(reported_, userData_);
        }
    }
    int32_t stop() const { return stop_; }
    int64_t counted() const { return counted_; }

private:
    int32_t first_, last_, total_, reported_;
    KrnProgressCallback callback_ = nullptr;
    void* userData_ = nullptr;
    int64_t counted_ = 0;
    int32_t stop_ = FX_SUCCESS;
};

// Rows first .. last-1 of the column gradient into `rows(y)` (the work
// rectangle's samples of row y, indexed as in the full row), or, with
// `band`, written whole through it.
template <class T, class Rows>
int32_t column_gradient_rows(HROWENGINE engine, HROWBAND band, int32_t first, int32_t last, const RECT& rc,
                             int32_t width, int32_t height, uint32_t threshold, Gradient family, const Rows& rows) {
    const int32_t channels = UtlRowChannels(engine);
    const int64_t limit = static_cast<int64_t>(family.divisor) * (static_cast<int64_t>(threshold) + 1);
    const int64_t bufferBytes = int64_t{UtlRowBytes(engine)} + 2 * int64_t{channels} * static_cast<int64_t>(sizeof(T));
    TrackedBlock<T> b0(kModule, __LINE__), b1(kModule, __LINE__), b2(kModule, __LINE__), out(kModule, __LINE__);
    if (!b0.allocate_bytes(bufferBytes) || !b1.allocate_bytes(bufferBytes) || !b2.allocate_bytes(bufferBytes) ||
        !out.allocate_bytes(bufferBytes))
        return FX_ERR_NO_MEMORY;
    const int64_t firstSample = static_cast<int64_t>(rc.left) * channels;
    const int64_t lastSample = static_cast<int64_t>(rc.right) * channels;
    auto read = [&](T* buffer, int32_t row) {
        if (band != nullptr) return UtlBandReadPadded(band, buffer, row);
        return UtlRowReadPadded(engine, buffer, width, row, channels, UtlRowSampleBits(engine));
    };
    T* above = b0.get();
    T* current = b1.get();
    T* below = b2.get();
    int32_t r = read(above, std::max(first - 1, 0));
    if (r != FX_SUCCESS) return r;
    r = read(current, first);
    if (r != FX_SUCCESS) return r;
    for (int32_t y = first; y < last; ++y) {
        r = read(below, std::min(y + 1, height - 1));
        if (r != FX_SUCCESS) return r;
        if (band != nullptr) {
            T* o = out.get();
            keep_outside(o, current + channels, width, channels, rc.left, rc.right);
            column_gradient_row<T>(above, current, below, o, channels, firstSample, lastSample, family.shift, limit);
            if ((r = UtlBandWrite(band, o, y)) != FX_SUCCESS) return r;
        } else {
            column_gradient_row<T>(above, current, below, rows(y), channels, firstSample, lastSample, family.shift,
                                   limit);
        }
        T* reused = above;
        above = current;
        current = below;
        below = reused;
    }
    return FX_SUCCESS;
}

// Rows of the kept map computed at a time by one task.
constexpr int32_t kColumnTaskRows = 32;

// The pass across columns, on the rows as they are stored (orientation 1):
// the same pixels, region confinement, codes and progress as the row pass
// on the bitmap re-stored transposed. A stop from the callback after k
// columns leaves exactly the first k columns of the work rectangle changed,
// so the map is kept aside until the stop is known; without a callback
// nothing can stop the pass and rows are written as they are made. Either
// way rows are computed in blocks on the call's threads.
template <class T>
int32_t column_rows(RowEngine& engine, BitmapDescriptor* bitmap, uint32_t threshold, Gradient family,
                    int32_t first, int32_t last, int32_t threads) {
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    const int32_t channels = engine.channels();
    const RECT rc = qx::fx::work_rect(bitmap);
    if (rc.left >= rc.right || rc.top >= rc.bottom) return FX_SUCCESS;
    ColumnProgress progress(first, last, width);
    const int64_t columns = rc.right - rc.left;
    const int64_t rows = rc.bottom - rc.top;
    const int64_t firstSample = static_cast<int64_t>(rc.left) * channels;
    const int64_t keptSamples = static_cast<int64_t>(rc.right) * channels - firstSample;
    HROWENGINE e = engine.get();
    if (progress.silent()) {
        const int32_t r = qx::fx::run_bands(e, rc.top, rc.bottom, 1, threads,
                                            [&](HROWBAND band, int32_t a, int32_t b, int32_t) {
                                                return column_gradient_rows<T>(e, band, a, b, rc, width, height,
                                                                               threshold, family, [](int32_t) {
                                                                                   return static_cast<T*>(nullptr);
                                                                               });
                                            });
        if (r != FX_SUCCESS) return r;
        progress.count_to(columns);
        return FX_SUCCESS;
    }
    TrackedBlock<T> kept(kModule, __LINE__), out(kModule, __LINE__);
    if (!kept.allocate(keptSamples * rows) || !out.allocate_bytes(int64_t{engine.row_bytes()}))
        return FX_ERR_NO_MEMORY;
    auto keptRow = [&](int32_t y) { return kept.get() + (y - rc.top) * keptSamples - firstSample; };
    const int32_t tasks = static_cast<int32_t>((rows + kColumnTaskRows - 1) / kColumnTaskRows);
    int32_t r = qx::fx::parallel_for(tasks, threads, [&](int32_t task, int32_t) {
        const int32_t a = rc.top + task * kColumnTaskRows;
        const int32_t b = std::min(a + kColumnTaskRows, rc.bottom);
        return column_gradient_rows<T>(e, nullptr, a, b, rc, width, height, threshold, family, keptRow);
    });
    if (r != FX_SUCCESS) return r;
    // The columns counted as the rows were made, one report after another.
    for (int64_t y = 0; y < rows; ++y) progress.count_to(columns * (y + 1) / rows);
    progress.count_to(columns);
    const int64_t changed = progress.counted() * channels;
    for (int32_t y = rc.top; y < rc.bottom && changed > 0; ++y) {
        T* o = out.get();
        if ((r = UtlRowRead(e, o, y, 0, 0)) != FX_SUCCESS) return r;
        const T* made = kept.get() + (y - rc.top) * keptSamples;
        std::copy(made, made + changed, o + firstSample);
        if ((r = UtlRowWriteAt(e, o, y, 0, 0)) != FX_SUCCESS) return r;
    }
    return progress.stop();
}

int32_t gradient_rows_pass(BitmapDescriptor* bitmap, uint32_t threshold, Gradient family, int32_t first,
                           int32_t last, int32_t threads);

// The pass across columns: as the row pass on the transposed picture.
int32_t gradient_columns_pass(BitmapDescriptor* bitmap, uint32_t threshold, Gradient family, int32_t first,
                              int32_t last, int32_t threads) {
    RowEngine engine;
    int32_t r = engine.open(bitmap, 2);
    if (r != FX_SUCCESS) return r;
    r = engine.begin_confined(first, last);
    if (r != FX_SUCCESS) return r;
    const int32_t sampleBits = engine.sample_bits();
    r = qx::fx::edges::check_threshold_for_samples(sampleBits, threshold);
    if (r != FX_SUCCESS) return r;
    if (sampleBits != 8 && sampleBits != 16) return FX_ERR_INVALID_PARAMETER;
    return by_sample_type(sampleBits, [&](auto s) {
        return column_rows<decltype(s)>(engine, bitmap, threshold, family, first, last, threads);
    });
}

// One gradient pass on `bitmap` (in orientation 1 on entry and on return),
// with progress mapped onto first..last.
int32_t gradient_pass(BitmapDescriptor* bitmap, uint32_t threshold, Gradient family, bool acrossColumns,
                      int32_t first, int32_t last, int32_t threads) {
    if (!acrossColumns) return gradient_rows_pass(bitmap, threshold, family, first, last, threads);
    return gradient_columns_pass(bitmap, threshold, family, first, last, threads);
}

// The pass over the stored rows as they are, in bands of rows.
int32_t gradient_rows_pass(BitmapDescriptor* bitmap, uint32_t threshold, Gradient family, int32_t first,
                           int32_t last, int32_t threads) {
    RowEngine engine;
    int32_t r = engine.open(bitmap, 2);
    if (r != FX_SUCCESS) return r;
    r = engine.begin_confined(first, last);
    if (r != FX_SUCCESS) return r;
    const int32_t sampleBits = engine.sample_bits();
    r = qx::fx::edges::check_threshold_for_samples(sampleBits, threshold);
    if (r != FX_SUCCESS) return r;
    if (sampleBits != 8 && sampleBits != 16) return FX_ERR_INVALID_PARAMETER;
    const RECT rc = qx::fx::work_rect(bitmap);
    HROWENGINE e = engine.get();
    return qx::fx::run_bands(e, rc.top, rc.bottom, 1, threads, [&](HROWBAND band, int32_t a, int32_t b, int32_t) {
        return by_sample_type(sampleBits, [&](auto s) {
            return gradient_rows<decltype(s)>(e, band, a, b, rc, bitmap->Width, bitmap->Height, threshold, family);
        });
    });
}

// Rows first .. last-1 of both maps at once: the larger of the row and the
// column gradient's marks, from the same three padded rows.
template <class T>
int32_t both_rows(HROWENGINE engine, HROWBAND band, int32_t first, int32_t last, int32_t width, int32_t height,
                  uint32_t threshold, Gradient family) {
    const int32_t channels = UtlRowChannels(engine);
    const int64_t bufferBytes = int64_t{UtlRowBytes(engine)} + 2 * int64_t{channels} * static_cast<int64_t>(sizeof(T));
    TrackedBlock<T> b0(kModule, __LINE__), b1(kModule, __LINE__), b2(kModule, __LINE__), across(kModule, __LINE__),
        down(kModule, __LINE__);
    if (!b0.allocate_bytes(bufferBytes) || !b1.allocate_bytes(bufferBytes) || !b2.allocate_bytes(bufferBytes) ||
        !across.allocate_bytes(bufferBytes) || !down.allocate_bytes(bufferBytes))
        return FX_ERR_NO_MEMORY;
    const int64_t limit = static_cast<int64_t>(family.divisor) * (static_cast<int64_t>(threshold) + 1);
    const int64_t samples = static_cast<int64_t>(width) * channels;
    T* above = b0.get();
    T* current = b1.get();
    T* below = b2.get();
    int32_t r = UtlBandReadPadded(band, above, std::max(first - 1, 0));
    if (r != FX_SUCCESS) return r;
    if ((r = UtlBandReadPadded(band, current, first)) != FX_SUCCESS) return r;
    for (int32_t y = first; y < last; ++y) {
        if ((r = UtlBandReadPadded(band, below, std::min(y + 1, height - 1))) != FX_SUCCESS) return r;
        T* a = across.get();
        T* d = down.get();
        gradient_row<T>(above, below, a, channels, 0, samples, family.shift, limit);
        column_gradient_row<T>(above, current, below, d, channels, 0, samples, family.shift, limit);
        for (int64_t i = 0; i < samples; ++i) a[i] = std::max(a[i], d[i]);
        if ((r = UtlBandWrite(band, a, y)) != FX_SUCCESS) return r;
        T* reused = above;
        above = current;
        current = below;
        below = reused;
    }
    return FX_SUCCESS;
}

// Both maps in one pass over the rows, for a call nobody watches (no
// progress to report in two halves, so no stop between them) on a picture
// without a region whose stored bytes are the engine's samples: there the
// two passes and their merge below give exactly these pixels. False when
// the picture is not such a one.
bool both_in_one_pass(BitmapDescriptor* bitmap, uint32_t threshold, Gradient family, int32_t threads,
                      int32_t* result) {
    void* userData = nullptr;
    if (KrnGetProgressCallback(&userData) != nullptr || DisHasRegion(bitmap) != 0) return false;
    RowEngine engine;
    if ((*result = engine.open(bitmap, 2)) != FX_SUCCESS) return true;
    if (UtlRowView(engine.get(), 0) == nullptr) return false;
    const int32_t sampleBits = engine.sample_bits();
    if ((*result = qx::fx::edges::check_threshold_for_samples(sampleBits, threshold)) != FX_SUCCESS) return true;
    if (sampleBits != 8 && sampleBits != 16) return false;
    if ((*result = UtlRowBegin(engine.get())) != FX_SUCCESS) return true;
    HROWENGINE e = engine.get();
    *result = qx::fx::run_bands(e, 0, bitmap->Height, 1, threads, [&](HROWBAND band, int32_t a, int32_t b, int32_t) {
        return by_sample_type(sampleBits, [&](auto z) {
            return both_rows<decltype(z)>(e, band, a, b, bitmap->Width, bitmap->Height, threshold, family);
        });
    });
    return true;
}

// Both directions: across rows on the bitmap, across columns on a copy,
// then the larger of the two maps.
int32_t gradient_both(BitmapDescriptor* bitmap, uint32_t threshold, Gradient family, int32_t threads) {
    if (int32_t r = FX_SUCCESS; both_in_one_pass(bitmap, threshold, family, threads, &r)) return r;
    WorkingBitmap copy;
    {
        SilencedProgress silenced;
        const int32_t r = KrnCopyBitmap(copy.get(), bitmap, QX_BITMAP_STRUCT_SIZE);
        if (r != FX_SUCCESS) return r;
    }
    int32_t r = gradient_pass(bitmap, threshold, family, false, 0, 50, threads);
    if (r != FX_SUCCESS) return r;
    r = gradient_pass(copy.get(), threshold, family, true, 51, 100, threads);
    if (r != FX_SUCCESS) return r;
    SilencedProgress silenced;
    return UtlCombineBitmap(bitmap, 0, 0, bitmap->Width, bitmap->Height, copy.get(), 0, 0, UTL_COMBINE_MAXIMUM);
}

template <class T>
int32_t mask_rows(HROWENGINE engine, HROWBAND band, int32_t first, int32_t last, const RECT& rc, int32_t width,
                  int32_t height, uint32_t threshold, const qx::fx::edges::EdgeMask& mask) {
    const int32_t channels = UtlRowChannels(engine);
    const int64_t bufferBytes = int64_t{UtlRowBytes(engine)} + 4 * channels;
    const int64_t samples = static_cast<int64_t>(width) * channels;
    TrackedBlock<T> out(kModule, __LINE__), b0(kModule, __LINE__), b1(kModule, __LINE__), b2(kModule, __LINE__);
    TrackedBlock<uint8_t> edge(kModule, __LINE__);
    if (!out.allocate_bytes(bufferBytes) || !b0.allocate_bytes(bufferBytes) || !b1.allocate_bytes(bufferBytes) ||
        !b2.allocate_bytes(bufferBytes) || !edge.allocate(samples))
        return FX_ERR_NO_MEMORY;
    T* above = b0.get();
    T* current = b1.get();
    T* below = b2.get();
    int32_t r = FX_SUCCESS;
    if ((r = UtlBandRead(band, above, std::max(first - 1, 0))) != FX_SUCCESS) return r;
    if ((r = UtlBandRead(band, current, first)) != FX_SUCCESS) return r;
    const T top = std::numeric_limits<T>::max();
    for (int32_t y = first; y < last; ++y) {
        if ((r = UtlBandRead(band, below, std::min(y + 1, height - 1))) != FX_SUCCESS) return r;
        std::copy(current, current + samples, out.get());
        qx::fx::edges::mark_edge_samples(mask, above, current, below, width, channels, rc.left, rc.right, threshold,
                                         edge.get());
        for (int64_t i = static_cast<int64_t>(rc.left) * channels; i < static_cast<int64_t>(rc.right) * channels; ++i)
            out[i] = edge[i] != 0 ? top : T{0};
        if ((r = UtlBandWrite(band, out.get(), y)) != FX_SUCCESS) return r;
        T* reused = above;
        above = current;
        current = below;
        below = reused;
    }
    return FX_SUCCESS;
}

int32_t mask_detector(BitmapDescriptor* bitmap, uint32_t threshold, const qx::fx::edges::EdgeMask& mask,
                      int32_t threads) {
    const RECT rc = qx::fx::work_rect(bitmap);
    RowEngine engine;
    int32_t r = engine.open(bitmap, 2);
    if (r != FX_SUCCESS) return r;
    const int32_t sampleBits = engine.sample_bits();
    r = qx::fx::edges::check_threshold_for_samples(sampleBits, threshold);
    if (r != FX_SUCCESS) return r;
    if (sampleBits != 8 && sampleBits != 16) return FX_ERR_INVALID_PARAMETER;
    if ((r = engine.begin_confined()) != FX_SUCCESS) return r;
    HROWENGINE e = engine.get();
    return qx::fx::run_bands(e, rc.top, rc.bottom, 1, threads, [&](HROWBAND band, int32_t a, int32_t b, int32_t) {
        return by_sample_type(sampleBits, [&](auto s) {
            return mask_rows<decltype(s)>(e, band, a, b, rc, bitmap->Width, bitmap->Height, threshold, mask);
        });
    });
}

// The mask index of a mask type, or -1 for a type that is not one.
int32_t mask_index(uint32_t type) {
    const uint32_t member = type & 0xFFu;
    if ((type & ~0xFFFu) != 0) return -1;
    switch (type >> 8) {
        case 3: return member >= 1 && member <= 6 ? static_cast<int32_t>(member) - 1 : -1;
        case 4: return member >= 1 && member <= 8 ? static_cast<int32_t>(member) + 5 : -1;
        default: return -1;
    }
}

bool is_gradient_type(uint32_t type) {
    return type == EDGE_SOBEL_VERTICAL || type == EDGE_SOBEL_HORIZONTAL || type == EDGE_SOBEL_ALL ||
           type == EDGE_PREWITT_VERTICAL || type == EDGE_PREWITT_HORIZONTAL || type == EDGE_PREWITT_ALL;
}

int32_t detect(BitmapDescriptor* bitmap, uint32_t threshold, uint32_t type) {
    const int32_t checked = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NO_BITMAP, qx::fx::AllocatedTest::AfterNull);
    if (checked != FX_SUCCESS) return checked;
    if (const int32_t r = qx::fx::edges::scale_threshold_12bit(bitmap, &threshold); r != FX_SUCCESS) return r;
    const int32_t mask = mask_index(type);
    if (mask < 0 && !is_gradient_type(type)) return FX_ERR_INVALID_PARAMETER;

    const int32_t threads = KrnCallThreads();
    const int32_t r = qx::fx::edges::in_picture_order(bitmap, [&] {
        if (mask >= 0) return mask_detector(bitmap, threshold, qx::fx::edges::kEdgeMasks[mask], threads);
        const Gradient family = (type >> 8) == 1 ? kSobel : kPrewitt;
        switch (type & 0xFFu) {
            case 1: return gradient_pass(bitmap, threshold, family, true, 0, 100, threads);
            case 2: return gradient_pass(bitmap, threshold, family, false, 0, 100, threads);
            default: return gradient_both(bitmap, threshold, family, threads);
        }
    });
    if (r == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return r;
}

}  // namespace

QX_API int32_t Qx_EdgeDetectorBitmap(BitmapDescriptor* bitmap, uint32_t threshold, uint32_t type) {
    return qx::fx::c_boundary([&] { return detect(bitmap, threshold, type); });
}
