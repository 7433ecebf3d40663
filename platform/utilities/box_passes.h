// Box means and the three-box Gaussian. Each pass keeps one running sum per
// column over the rows of the window (the entering row added, the leaving
// one taken off, over whole rows), then sums those column sums across each
// window. Windows of up to 16 columns add their column sums directly: a
// loop the vectoriser unrolls. Wider ones slide the window L columns at a
// time: the sum L columns on is this one's plus the L columns entering
// minus the L leaving, and L column sums are again a narrow window. Each
// step reads sums at least a vector's width back, so the loop runs across
// whole vectors of columns instead of one serial chain of additions per
// channel, and a pass costs about the same for every window size. The
// passes stream: each keeps only the rows of its input that its windows
// still reach, and the bitmap's rows are read once and written once.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "box_filters.h"
#include "box_quotients.h"
#include "operation_checks.h"
#include "qx/utilities.h"
#include "client/clamped_window.h"
#include "client/vector_clones.h"

namespace {

using qx::utl::box::Job;

constexpr const char* kModule = "platform/utilities/box_filters";

using qx::client::clamped_window;
using qx::utl::Block;
using qx::utl::Engine;

struct Area {
    int32_t x0, y0, x1, y1;  // exclusive ends
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Area expanded(const RECT& r, int64_t by, int32_t width, int32_t height) {
    auto c = [](int64_t v, int32_t hi) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, hi)); };
    return {c(r.left - by, width), c(r.top - by, height), c(r.right + by, width), c(r.bottom + by, height)};
}

using qx::utl::box::DivideKind;
using qx::utl::box::Divider;

// ---- row kernels (contiguous, for the vectoriser) --------------------------------

template <class T, class Acc>
QX_VECTOR_CLONES void slide_columns(Acc* __restrict v, const T* __restrict enter, const T* __restrict leave,
                                    int64_t n) {
    for (int64_t i = 0; i < n; ++i) v[i] = static_cast<Acc>(v[i] + static_cast<Acc>(enter[i]) - static_cast<Acc>(leave[i]));
}

// h[i] = sum of w[i + k C] for k < N: the window sums of a narrow window.
template <class Acc, int C, int N, class In = Acc>
QX_VECTOR_CLONES void narrow_windows(const In* __restrict w, int64_t count, Acc* __restrict h) {
    for (int64_t i = 0; i < count; ++i) {
        Acc s = w[i];
        for (int k = 1; k < N; ++k) s = static_cast<Acc>(s + w[i + k * C]);
        h[i] = s;
    }
}

// Columns a wide window slides at a time, and the columns of the sums it
// reads for them (two of them make up L).
constexpr int kSlide = 8;
constexpr int kHalfSlide = kSlide / 2;

// h[i] = h[i - L C] + (the L column sums entering) - (the L leaving) for
// i >= L C: the window L columns on. g[t] is the sum of L / 2 column sums
// from t on, so L of them from t are g[t] + g[t + L C / 2]. L C is a whole
// number of vectors of sums, so each vector of h reads one stored L C
// back, not a serial chain of additions per channel. Sums wrap in the
// accumulator type; every window sum fits it, so the wrapped steps give it
// exactly. h[0 .. L C) come in.
template <class Acc, int C, class G = Acc>
QX_VECTOR_CLONES void slide_windows(const G* __restrict g, int64_t enterOffset, int64_t count, Acc* __restrict h) {
    constexpr int64_t kStep = int64_t{kSlide} * C, kHalf = int64_t{kHalfSlide} * C;
    for (int64_t i = kStep; i < count; ++i) {
        const Acc enter = static_cast<Acc>(g[i + enterOffset] + g[i + enterOffset + kHalf]);
        const Acc leave = static_cast<Acc>(g[i - kStep] + g[i - kHalf]);
        h[i] = static_cast<Acc>(h[i - kStep] + static_cast<Acc>(enter - leave));
    }
}

// The same over h[begin .. end), begin >= L C.
template <class Acc, int C, class G>
QX_VECTOR_CLONES void slide_range(const G* __restrict g, int64_t enterOffset, int64_t begin, int64_t end,
                                  Acc* __restrict h) {
    constexpr int64_t kStep = int64_t{kSlide} * C, kHalf = int64_t{kHalfSlide} * C;
    for (int64_t i = begin; i < end; ++i) {
        const Acc enter = static_cast<Acc>(g[i + enterOffset] + g[i + enterOffset + kHalf]);
        const Acc leave = static_cast<Acc>(g[i - kStep] + g[i - kHalf]);
        h[i] = static_cast<Acc>(h[i - kStep] + static_cast<Acc>(enter - leave));
    }
}

// The window sums a stretch at a time, each stretch's quotients taken while
// its sums are still in the nearest cache, and the sums g of L / 2 column
// sums made just ahead of the stretches that read them (prepare(end) makes
// g[0 .. end)). (One loop for the sums and quotients would hold the
// vectoriser to fewer lanes than the 8-bit results take: the sums read
// back L C of them.)
template <class T, class Acc, int C, class G, class Q, class Prepare>
void slide_quotients(const G* g, int64_t enterOffset, int64_t count, Acc* h, Q q, T* out, Prepare&& prepare) {
    constexpr int64_t kStep = int64_t{kSlide} * C, kHalf = int64_t{kHalfSlide} * C, kStretch = 1536;
    for (int64_t begin = 0; begin < count; begin += kStretch) {
        const int64_t end = std::min(count, begin + kStretch);
        prepare(end + enterOffset + kHalf);
        if (end > kStep) slide_range<Acc, C, G>(g, enterOffset, std::max(begin, kStep), end, h);
        qx::utl::box::quotients<T, Acc>(h + begin, end - begin, q, out + begin);
    }
}

// The quotients of a narrow window's sums, N column sums each.
template <class T, class Acc, int C, int N, class Q>
QX_VECTOR_CLONES void narrow_quotients(const Acc* __restrict w, int64_t count, Q q, T* __restrict out) {
    for (int64_t i = 0; i < count; ++i) {
        Acc s = w[i];
        for (int k = 1; k < N; ++k) s = static_cast<Acc>(s + w[i + k * C]);
        out[i] = static_cast<T>(q(s));
    }
}

// The largest halo of rows a pass in bands can have.
constexpr int64_t kMaxHalo = int64_t{1} << 20;

// The widest window summed directly.
constexpr int32_t kDirectSide = 16;

// Calls run(std::integral_constant<int, n>) for n in 1 .. kDirectSide.
template <int N = 1, class Run>
void with_side(int32_t n, Run&& run) {
    if constexpr (N <= kDirectSide) {
        if (n == N) return run(std::integral_constant<int, N>{});
        with_side<N + 1>(n, run);
    }
}

// ---- the passes -------------------------------------------------------------------

// Rows of the bitmap as the first pass reads them: each row read once into
// a ring that keeps the rows the windows still reach.
template <class T>
struct Rows {
    T* data = nullptr;
    int64_t rowSamples = 0;
    int32_t slots = 0;
    T* slot(int32_t row) const { return data + static_cast<int64_t>(row % slots) * rowSamples; }
};

// Column sums are of type S, window sums of type Acc: a wide window's
// column sums fit in fewer bits than its window sums, and halve the
// traffic of the running column sums where they do.
template <class T, class S, class Acc, int C>
struct Pass {
    int32_t n = 0;             // box side
    int64_t before = 0, after = 0;
    Area area{};               // rows and columns this pass computes
    int32_t width = 0, height = 0;
    int32_t c0 = 0, c1 = 0;    // columns whose sums the windows read
    S* sums = nullptr;         // running column sums, whole row
    Acc* slides = nullptr;     // a wide window's sums of L / 2 columns
    S* narrowSlides = nullptr; // the same where they fit the column sums' type
    Acc* windows = nullptr;    // the window sums
    Divider<Acc> divide{1, false, 0};
    Rows<T> out;               // results, for the next pass
    int32_t produced = 0;      // rows of `out` computed so far: area.y0 + produced
    Pass* input = nullptr;     // previous pass, or null for the bitmap
    HROWBAND band = nullptr;   // the rows of the bitmap as they were
    Rows<T>* source = nullptr; // the bitmap's rows (first pass)
    HROWENGINE from = nullptr; // or another bitmap's rows, when the result goes elsewhere
    int32_t nextRead = 0;      // next bitmap row into `source`
    // The first pass reads the rows where they lie, without copies: reading
    // another bitmap, or three passes, whose first reads no row above
    // y + r - 1 while the last computes row y (the leaving row of the first
    // pass's window r rows below the last one's), so none it has written.
    bool views = false;

    // Makes input row `row` available and returns it.
    int32_t fetch(int32_t row, const T** p) {
        if (input != nullptr) {
            while (input->area.y0 + input->produced <= row) {
                const int32_t y = input->area.y0 + input->produced;
                const int32_t r = input->compute(y, input->out.slot(y));
                if (r != FX_SUCCESS) return r;
                ++input->produced;
            }
            *p = input->out.slot(row);
            return FX_SUCCESS;
        }
        if (views) {
            // Read where it lies: the bitmap's rows as they were, or another
            // bitmap's.
            const void* v = from != nullptr ? UtlRowView(from, row) : UtlBandView(band, row);
            if (v != nullptr) {
                *p = static_cast<const T*>(v);
                return FX_SUCCESS;
            }
            T* slot = source->slot(row);
            const int32_t r = from != nullptr ? UtlRowRead(from, slot, row, 0, 0) : UtlBandRead(band, slot, row);
            *p = slot;
            return r;
        }
        while (nextRead <= row) {
            const int32_t r = from != nullptr ? UtlRowRead(from, source->slot(nextRead), nextRead, 0, 0)
                                              : UtlBandRead(band, source->slot(nextRead), nextRead);
            if (r != FX_SUCCESS) return r;
            ++nextRead;
        }
        *p = source->slot(row);
        return FX_SUCCESS;
    }

    // Row y of this pass into `dst` (a whole row; only the area's columns change).
    int32_t compute(int32_t y, T* dst) {
        const int64_t first = static_cast<int64_t>(c0) * C;
        const int64_t count = static_cast<int64_t>(c1 - c0) * C;
        int32_t r = FX_SUCCESS;
        if (y == area.y0) {
            std::fill(sums + first, sums + first + count, S{0});
            clamped_window(y - before, y + after, height, [&](int32_t row, int64_t weight) {
                if (r != FX_SUCCESS) return;
                const T* s = nullptr;
                if ((r = fetch(row, &s)) != FX_SUCCESS) return;
                const S k = static_cast<S>(weight);
                for (int64_t i = first; i < first + count; ++i) sums[i] = static_cast<S>(sums[i] + k * static_cast<S>(s[i]));
            });
            if (r != FX_SUCCESS) return r;
        } else {
            const int32_t enter = static_cast<int32_t>(std::min<int64_t>(y + after, height - 1));
            const int32_t leave = static_cast<int32_t>(std::max<int64_t>(y - 1 - before, 0));
            if (enter != leave) {
                const T* e = nullptr;
                const T* l = nullptr;
                if ((r = fetch(enter, &e)) != FX_SUCCESS) return r;
                if ((r = fetch(leave, &l)) != FX_SUCCESS) return r;
                slide_columns<T, S>(sums + first, e + first, l + first, count);
            }
        }
        // The window row: columns area.x0 - before .. area.x1 - 1 + after,
        // those outside the bitmap repeating its edge.
        const int64_t lo = area.x0 - before;
        const int64_t hi = area.x1 - 1 + after;
        const int64_t samples = static_cast<int64_t>(area.x1 - area.x0) * C;
        T* o = dst + static_cast<int64_t>(area.x0) * C;
        // The margins of the column sums take the edge columns' sums.
        for (int64_t q = lo; q < 0; ++q)
            for (int c = 0; c < C; ++c) sums[q * C + c] = sums[c];
        const S* edge = sums + static_cast<int64_t>(width - 1) * C;
        for (int64_t q = width; q <= hi; ++q)
            for (int c = 0; c < C; ++c) sums[q * C + c] = edge[c];
        // Narrow windows sum column sums of their own type.
        if constexpr (std::is_same_v<S, Acc>)
            if (n <= kDirectSide) return narrow(sums + lo * C, samples, o);
        // The first L windows, each from the one a column before; the rest slide.
        const S* row = sums + lo * C;
        const int64_t start = std::min<int64_t>(samples, int64_t{kSlide} * C);
        for (int64_t i = 0; i < std::min<int64_t>(start, C); ++i) {
            Acc sum = 0;
            for (int64_t k = 0; k < n; ++k) sum = static_cast<Acc>(sum + row[i + k * C]);
            windows[i] = sum;
        }
        for (int64_t i = C; i < start; ++i) {
            const Acc enter = row[i - C + int64_t{n} * C], leave = row[i - C];
            windows[i] = static_cast<Acc>(windows[i - C] + static_cast<Acc>(enter - leave));
        }
        const int64_t padded = (hi - lo + 1) * C;
        const int64_t slideCount = padded - int64_t{kHalfSlide - 1} * C;
        if constexpr (!std::is_same_v<S, Acc>) {
            // Sums of L / 2 column sums that fit the column sums' type take
            // twice the lanes.
            if (narrowSlides != nullptr) return slide(row, slideCount, narrowSlides, samples, o);
        }
        return slide(row, slideCount, slides, samples, o);
    }

    // The quotients of a narrow window's sums over the column sums w.
    int32_t narrow(const Acc* w, int64_t samples, T* o) {
        with_side(n, [&](auto side) {
            constexpr int N = decltype(side)::value;
            if (!qx::utl::box::with_quotient(divide, [&](auto q) { narrow_quotients<T, Acc, C, N>(w, samples, q, o); })) {
                narrow_windows<Acc, C, N>(w, samples, windows);
                finish(windows, samples, o);
            }
        });
        return FX_SUCCESS;
    }

    // Slides the wide windows over the sums g of L / 2 column sums, made
    // from the column sums `row` (slideCount of them), and takes their
    // quotients.
    template <class G>
    int32_t slide(const S* row, int64_t slideCount, G* g, int64_t samples, T* o) {
        const int64_t enterOffset = static_cast<int64_t>(n - kSlide) * C;
        int64_t ready = 0;
        const auto prepare = [&](int64_t end) {
            end = std::min(end, slideCount);
            if (end <= ready) return;
            narrow_windows<G, C, kHalfSlide, S>(row + ready, end - ready, g + ready);
            ready = end;
        };
        if constexpr (sizeof(Acc) == 4) {
            const auto fused = [&](auto q) {
                slide_quotients<T, Acc, C, G>(g, enterOffset, samples, windows, q, o, prepare);
            };
            if (divide.kind == DivideKind::Reciprocal) {
                fused(qx::utl::box::reciprocal_quotient(divide));
                return FX_SUCCESS;
            }
            if (divide.kind == DivideKind::Double) {
                fused(qx::utl::box::double_quotient(divide));
                return FX_SUCCESS;
            }
        }
        prepare(slideCount);
        slide_windows<Acc, C, G>(g, enterOffset, samples, windows);
        return finish(windows, samples, o);
    }

    // out = the quotients of the window sums.
    int32_t finish(const Acc* p, int64_t samples, T* o) const {
        qx::utl::box::divide<T, Acc>(divide, p, samples, o);
        return FX_SUCCESS;
    }
};


// What one worker needs for its bands: the rings of the passes, their sums
// and the output rows.
template <class T, class S, class Acc>
struct Scratch {
    Block<T> bitmapRows{kModule, __LINE__}, ring1{kModule, __LINE__}, ring2{kModule, __LINE__},
        buffer{kModule, __LINE__}, kept{kModule, __LINE__};
    Block<S> sums{kModule, __LINE__}, narrowSlides{kModule, __LINE__};
    Block<Acc> windowRows{kModule, __LINE__};
};

// The region's runs on the rectangle's rows, read once before the pass, so
// that bands on other threads merge their rows into the stored ones without
// asking for the region again.
struct RowRuns {
    Block<int32_t> runs{kModule, __LINE__}, counts{kModule, __LINE__};
    int32_t stride = 0, top = 0;

    int32_t read(const BitmapDescriptor* bitmap, int32_t first, int32_t last) {
        top = first;
        if (const int32_t r = DisMaxRowSegments(bitmap, &stride); r != FX_SUCCESS) return r;
        const int64_t rows = int64_t{last} - first;
        if (!runs.allocate(rows * stride) || !counts.allocate(rows)) return FX_ERR_NO_MEMORY;
        for (int32_t y = first; y < last; ++y) {
            const int64_t i = y - first;
            if (const int32_t r = DisGetRowSegments(bitmap, y, runs.get() + i * stride, &counts[i]); r != FX_SUCCESS)
                return r;
        }
        return FX_SUCCESS;
    }
    // Copies the region's pixels of row y from `computed` into `stored`.
    template <class T>
    void merge(int32_t y, const T* computed, T* stored, int32_t width, int32_t channels) const {
        const int64_t i = y - top;
        const int32_t* run = runs.get() + i * stride;
        for (int32_t k = 0; k + 1 < counts[i]; k += 2) {
            const int64_t x0 = std::clamp(run[k], 0, width), x1 = std::clamp(run[k + 1], 0, width);
            if (x1 > x0) std::copy(computed + x0 * channels, computed + x1 * channels, stored + x0 * channels);
        }
    }
};

// The halo to ask the bands for: at least the rows the windows reach, and
// more where that evens out the bands over the threads. Bands grow with
// their halo; a few more bands than threads would leave the last ones to
// run alone (nine bands on eight threads take two bands' time), so the
// halo grows until the bands come to a whole number per thread. A larger
// halo only keeps more rows as they were.
int32_t balanced_halo(int32_t first, int32_t last, int32_t halo, int32_t threads) {
    constexpr int32_t kAll = 1 << 30;
    const int32_t bands = UtlRowBandWorkers(first, last, halo, kAll);
    if (threads <= 1 || halo == 0 || bands <= threads || bands % threads == 0 || bands >= 4 * threads) return halo;
    const int32_t wanted = threads * (bands / threads);
    int32_t lo = halo, hi = static_cast<int32_t>(std::min<int64_t>(kMaxHalo, int64_t{last} - first));
    if (UtlRowBandWorkers(first, last, hi, kAll) > wanted) return halo;
    while (lo < hi) {  // the smallest halo whose bands are no more than wanted
        const int32_t mid = lo + (hi - lo) / 2;
        if (UtlRowBandWorkers(first, last, mid, kAll) <= wanted)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

template <class T, class S, class Acc, int C>
int32_t run_typed(Engine& engine, BitmapDescriptor* bitmap, const Job& job) {
    const int32_t w = bitmap->Width;
    const int32_t h = bitmap->Height;
    bool hasRegion = false;
    RECT rect{0, 0, w, h};
    if (job.useRegion) rect = qx::utl::work_rect(bitmap, &hasRegion);
    const int64_t rowSamples = static_cast<int64_t>(w) * C;
    const int32_t n = job.side;
    // A pass reads the rows y - before - 1 .. y + after of its input.
    const int32_t slots = static_cast<int32_t>(std::min<int64_t>(int64_t{n} + 1, h));
    const int64_t ringSamples = rowSamples * slots;
    const int64_t reach = (n - 1) / 2;
    const int64_t rowSums = (static_cast<int64_t>(w) + n) * C;
    const Area target = expanded(rect, 0, w, h);
    const int32_t count = job.passes;

    // Rows of the target depend only on the bitmap's rows as they were, so
    // bands of them run on several threads; every band starts its passes
    // afresh from the rows its windows reach. A band merges the region's
    // pixels into the stored row itself, which is exact only where the
    // stored bytes are the samples; other formats keep one thread.
    const bool exactRows = UtlRowView(engine.get(), 0) != nullptr;
    const int64_t reaches = std::min<int64_t>((count - 1) * reach + n / 2, h);
    // Windows beyond the largest halo bands take are computed on one thread.
    const int32_t threads = (hasRegion && !exactRows) || reaches > kMaxHalo ? 1 : KrnCallThreads();
    int32_t halo = balanced_halo(target.y0, target.y1, static_cast<int32_t>(std::min<int64_t>(reaches, kMaxHalo)),
                                 threads);
    // Read from another bitmap, the bands need no rows of this one as they
    // were: the halo only sizes the bands, and none where bands are as high
    // without it.
    constexpr int32_t kAll = 1 << 30;
    if (job.from != nullptr && UtlRowBandWorkers(target.y0, target.y1, 0, kAll) ==
                                   UtlRowBandWorkers(target.y0, target.y1, halo, kAll))
        halo = 0;
    const int32_t workers = UtlRowBandWorkers(target.y0, target.y1, halo, threads);
    const bool merge = hasRegion && workers > 1;

    // Column sums of a pass carry margins where the windows read edge columns.
    const int64_t margin = std::max<int64_t>(kDirectSide, n) * C;
    const int64_t sumsSamples = rowSamples + 2 * margin;
    // A wide window's sums of L / 2 columns in the column sums' type where
    // they fit it.
    const bool narrowSlides = !std::is_same_v<S, Acc> && n > kDirectSide &&
                              uint64_t{kHalfSlide} * static_cast<uint64_t>(n) * std::numeric_limits<T>::max() <=
                                  std::numeric_limits<S>::max();
    std::vector<Scratch<T, S, Acc>> scratch(static_cast<size_t>(workers));
    for (Scratch<T, S, Acc>& s : scratch) {
        if (!s.bitmapRows.allocate(ringSamples) || !s.sums.allocate(sumsSamples * count) ||
            !s.windowRows.allocate(2 * rowSums) || !s.buffer.allocate(rowSamples))
            return FX_ERR_NO_MEMORY;
        if (count > 1 && (!s.ring1.allocate(ringSamples) || !s.ring2.allocate(ringSamples))) return FX_ERR_NO_MEMORY;
        if (merge && !s.kept.allocate(rowSamples)) return FX_ERR_NO_MEMORY;
        if (narrowSlides && !s.narrowSlides.allocate(rowSums)) return FX_ERR_NO_MEMORY;
    }
    RowRuns runs;
    if (merge && !target.empty())
        if (const int32_t r = runs.read(bitmap, target.y0, target.y1); r != FX_SUCCESS) return r;

    // With a region, progress runs over the rectangle's rows and every write
    // is confined to the region.
    int32_t r = hasRegion ? UtlRowBeginRectProgress(engine.get(), job.first, job.last, &rect)
                          : UtlRowBeginProgress(engine.get(), job.first, job.last);
    if (r != FX_SUCCESS) return r;
    if (target.empty()) return FX_SUCCESS;

    const uint64_t d = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
    const uint64_t largest = d * std::numeric_limits<T>::max();
    const bool fullRows = target.x0 == 0 && target.x1 == w;
    auto band = [&](HROWBAND rows, int32_t y0, int32_t y1, int32_t worker) -> int32_t {
        Scratch<T, S, Acc>& s = scratch[static_cast<size_t>(worker)];
        Rows<T> source{s.bitmapRows.get(), rowSamples, slots};
        Pass<T, S, Acc, C> passes[3];
        for (int32_t k = 0; k < count; ++k) {
            Pass<T, S, Acc, C>& p = passes[k];
            p.n = n;
            p.before = (n - 1) / 2;
            p.after = n / 2;
            // Pass k computes what pass k + 1 reads: the band's rows widened
            // by the windows still to come.
            const int64_t widen = (count - 1 - k) * reach;
            p.area = expanded(rect, widen, w, h);
            p.area.y0 = static_cast<int32_t>(std::max<int64_t>(y0 - widen, 0));
            p.area.y1 = static_cast<int32_t>(std::min<int64_t>(y1 + widen, h));
            p.width = w;
            p.height = h;
            p.c0 = static_cast<int32_t>(std::clamp<int64_t>(p.area.x0 - p.before, 0, w - 1));
            p.c1 = static_cast<int32_t>(std::clamp<int64_t>(p.area.x1 - 1 + p.after, 0, w - 1)) + 1;
            p.sums = s.sums.get() + k * sumsSamples + margin;  // each pass slides its own window
            p.slides = s.windowRows.get();
            p.narrowSlides = narrowSlides ? s.narrowSlides.get() : nullptr;
            p.windows = s.windowRows.get() + rowSums;
            p.divide = Divider<Acc>(static_cast<Acc>(d), job.round, largest);
            p.out = Rows<T>{k == 0 ? s.ring1.get() : s.ring2.get(), rowSamples, slots};
            p.input = k == 0 ? nullptr : &passes[k - 1];
            p.band = rows;
            p.source = &source;
            p.from = job.from;
            p.nextRead = static_cast<int32_t>(std::clamp<int64_t>(p.area.y0 - p.before, 0, h - 1));
            p.views = k == 0 && (job.from != nullptr || count == 3);
        }
        Pass<T, S, Acc, C>& last = passes[count - 1];
        for (int32_t y = y0; y < y1; ++y) {
            int32_t rr = FX_SUCCESS;
            // The first pass holds its copy of row y before row y is
            // computed, or reads the rows where they lie only from row y on,
            // so where the stored row is the samples it takes the result in
            // place, and the columns outside the area keep their pixels;
            // otherwise the row goes through a buffer.
            T* direct = hasRegion ? nullptr : static_cast<T*>(UtlBandAccess(rows, y));
            T* row = direct != nullptr ? direct : s.buffer.get();
            if (direct == nullptr && !fullRows && (rr = UtlBandRead(rows, row, y)) != FX_SUCCESS) return rr;
            if ((rr = last.compute(y, row)) != FX_SUCCESS) return rr;
            if (direct != nullptr) {
                rr = UtlBandCommit(rows, y);
            } else if (!hasRegion) {
                rr = UtlBandWrite(rows, row, y);
            } else if (merge) {
                if ((rr = UtlBandRead(rows, s.kept.get(), y)) != FX_SUCCESS) return rr;
                runs.merge(y, row, s.kept.get(), w, C);
                rr = UtlBandWrite(rows, s.kept.get(), y);
            } else {
                rr = UtlRowPutAt(engine.get(), row, y, 0, 0);
                if (rr == FX_SUCCESS) rr = UtlRowStep(engine.get());
            }
            if (rr != FX_SUCCESS) return rr;
        }
        return FX_SUCCESS;
    };
    return qx::client::run_bands(engine.get(), target.y0, target.y1, halo, threads, band);
}

// Column sums of a wide window in the fewest bits that hold them.
template <class T, class Acc, int C>
int32_t run_wide(Engine& engine, BitmapDescriptor* bitmap, const Job& job) {
    const uint64_t column = static_cast<uint64_t>(job.side) * std::numeric_limits<T>::max();
    if (column <= std::numeric_limits<uint16_t>::max()) return run_typed<T, uint16_t, Acc, C>(engine, bitmap, job);
    if constexpr (sizeof(Acc) > 4)
        if (column <= std::numeric_limits<uint32_t>::max()) return run_typed<T, uint32_t, Acc, C>(engine, bitmap, job);
    return run_typed<T, Acc, Acc, C>(engine, bitmap, job);
}

template <class T, int C>
int32_t run_channels(Engine& engine, BitmapDescriptor* bitmap, const Job& job) {
    const uint64_t d = static_cast<uint64_t>(job.side) * static_cast<uint64_t>(job.side);
    const uint64_t bound = d * std::numeric_limits<T>::max() + d / 2;
    // Narrow sums halve the traffic of small windows over 8-bit samples.
    if (sizeof(T) == 1 && bound <= std::numeric_limits<uint16_t>::max())
        return run_typed<T, uint16_t, uint16_t, C>(engine, bitmap, job);
    const bool wide = job.side > kDirectSide;
    if (bound <= std::numeric_limits<uint32_t>::max())
        return wide ? run_wide<T, uint32_t, C>(engine, bitmap, job) : run_typed<T, uint32_t, uint32_t, C>(engine, bitmap, job);
    return wide ? run_wide<T, uint64_t, C>(engine, bitmap, job) : run_typed<T, uint64_t, uint64_t, C>(engine, bitmap, job);
}

}  // namespace
