// Offset: moves the content of the bounds rectangle by whole pixels. Where
// the stored bytes are the samples, rows are moved in place, at most two
// copies a row, keeping aside only the rows that are overwritten before they
// are read; when no progress is watched the rows follow the cycles of the
// move, each row written while the row it came from is still in the cache,
// and pieces of the cycles run on several threads. Other formats go through the row engine from a duplicate: the
// source row lands in the middle third of a three-row buffer shifted by dx
// pixels, the uncovered columns are completed there, and the middle third is
// written as the target row.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <thread>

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

// The move on the stored rows themselves, for formats whose stored bytes are
// the engine's samples: rows are written in the order of the general path
// below (the same rows written at every progress report), and the original
// of a row that is overwritten before it is read is kept aside until it is
// read, at most |dy| rows of the rectangle. A row takes at most two copies.
class DirectMover {
public:
    DirectMover(HROWENGINE engine, const Layout& layout, uint32_t mode, int32_t dx, const uint8_t* fill)
        : engine_(engine), lay_(layout), mode_(mode), dx_(dx), n_(dx < 0 ? -dx : dx), fill_(fill) {}

    int64_t rect_bytes() const { return (lay_.right - lay_.left) * lay_.pixelBytes; }
    uint8_t* row(int32_t y) const { return static_cast<uint8_t*>(UtlRowAccess(engine_, y)) + lay_.left * lay_.pixelBytes; }

    // The rectangle's part of target row `to` from `from` (the rectangle's
    // part of the source row, never the target's own bytes), completed by
    // edge mode; `to` keeps its own bytes where the mode keeps them.
    void move(uint8_t* to, const uint8_t* from) const {
        const int64_t p = lay_.pixelBytes;
        const int64_t all = rect_bytes();
        const int64_t moved = all - n_ * p;
        const int64_t shift = n_ * p;
        // The covered columns, then the uncovered ones.
        uint8_t* uncovered = dx_ >= 0 ? to : to + moved;
        if (dx_ >= 0) std::memcpy(to + shift, from, static_cast<size_t>(moved));
        else std::memcpy(to, from + shift, static_cast<size_t>(moved));
        if (n_ == 0) return;
        switch (mode_) {
        case OFFSET_EDGE_COLOR:
            for (int64_t i = 0; i < n_; ++i) std::memcpy(uncovered + i * p, fill_, static_cast<size_t>(p));
            break;
        case OFFSET_EDGE_REPEAT: {
            const uint8_t* edge = dx_ >= 0 ? from : from + all - p;
            for (int64_t i = 0; i < n_; ++i) std::memcpy(uncovered + i * p, edge, static_cast<size_t>(p));
            break;
        }
        case OFFSET_EDGE_KEEP:
            break;
        default:  // wrap: what moved past the other edge
            std::memcpy(uncovered, dx_ >= 0 ? from + moved : from, static_cast<size_t>(shift));
            break;
        }
    }

    int32_t step() const { return UtlRowStep(engine_); }

private:
    HROWENGINE engine_;
    Layout lay_;
    uint32_t mode_;
    int32_t dx_;
    int64_t n_;
    const uint8_t* fill_;
};

// Rows of one parallel step taken by one task, and the fewest moves a piece
// of the cycles below is worth a task for.
constexpr int64_t kTaskRows = 16;
// Pieces per thread: enough to even out threads that run slower, few enough
// that the rows kept for the cuts stay a small part of the picture.
constexpr int64_t kPiecesPerThread = 4;
// The most threads a call is given (KrnCallThreads).
constexpr int64_t kMaxThreads = 64;

// The rows of the rectangle, numbered 0 .. h-1 from its top, fall into
// g = gcd(h, |dy|) cycles of L = h / g rows: row t takes the row t - dy
// (mod h), which takes the row t - 2 dy, and so on back to t. Cycle c is
// walked from its base b (a row the wrap alone fills: c moving down,
// h - g + c moving up) through positions j = 1, 2, ..., row b - j dy mod h,
// each written from the next one's original, which is still in place. The
// last position of a cycle reads the first one's original (the wrap) or the
// base (the other modes, which skip the rows the edge fills and leave the
// base as it was until the uncovered rows are done).
//
// The cycles' positions, one cycle after another, are cut into pieces of the
// same length that run at once. A piece's last write reads the original of
// the first row of the next piece, and the end of a cycle cut by a piece
// reads the original of the cycle's first row: both are kept aside by the
// piece that overwrites them unless the piece that reads them came first,
// at most two rows per piece. A cycle inside one piece keeps its
// first row in a row of the piece's worker.
class Cycles {
public:
    Cycles(int32_t h, int32_t dy, bool wrap)
        : h_(h), dy_(dy), wrap_(wrap), g_(std::gcd(h, dy < 0 ? -dy : dy)), length_(h / g_),
          walked_(wrap ? length_ : length_ - 1) {}

    int64_t positions() const { return int64_t{g_} * walked_; }
    int64_t walked() const { return walked_; }

    // The row of cycle c at position j.
    int32_t row(int64_t c, int64_t j) const {
        const int64_t base = dy_ > 0 ? c : h_ - g_ + c;
        const int64_t t = (base - j % length_ * dy_) % h_;
        return static_cast<int32_t>(t < 0 ? t + h_ : t);
    }
    // The row after row t in its cycle.
    int32_t next(int32_t t) const {
        const int64_t n = int64_t{t} - dy_;
        return static_cast<int32_t>(n < 0 ? n + h_ : n >= h_ ? n - h_ : n);
    }
    // Whether row t is written from a row of the rectangle (the wrap's rows all are).
    bool moved(int32_t t) const { return wrap_ || (int64_t{t} - dy_ >= 0 && int64_t{t} - dy_ < h_); }

private:
    int32_t h_, dy_;
    bool wrap_;
    int32_t g_;
    int64_t length_, walked_;
};

// The same moves in the order that suits the threads, for a call whose
// progress nobody watches: a stop could otherwise see other rows written
// than in the order below.
int32_t unwatched_offset(HROWENGINE engine, const Layout& lay, uint32_t edgeMode, int32_t dx, int32_t dy,
                         const uint8_t* fill, int32_t threads) {
    const int32_t T = lay.top, B = lay.bottom;
    const int32_t ady = dy < 0 ? -dy : dy;
    const DirectMover mover(engine, lay, edgeMode, dx, fill);
    const int64_t bytes = mover.rect_bytes();
    const bool wrap = edgeMode == OFFSET_EDGE_WRAP;
    auto copy = [&](uint8_t* to, const uint8_t* from) { std::memcpy(to, from, static_cast<size_t>(bytes)); };
    auto rows_at_once = [&](int64_t first, int64_t last, const auto& one) {
        const int64_t tasks = (last - first + kTaskRows - 1) / kTaskRows;
        return qx::fx::parallel_for(static_cast<int32_t>(tasks), threads, [&](int32_t task, int32_t worker) {
            const int64_t a = first + task * kTaskRows;
            for (int64_t i = a; i < std::min(a + kTaskRows, last); ++i) one(i, worker);
            return FX_SUCCESS;
        });
    };
    if (dy == 0) {
        // One row per worker for a move in place.
        TrackedBlock<uint8_t> spare(kModule, __LINE__);
        if (!spare.allocate_bytes(int64_t{threads} * bytes)) return FX_ERR_NO_MEMORY;
        return rows_at_once(T, B, [&](int64_t y, int32_t worker) {
            uint8_t* row = mover.row(static_cast<int32_t>(y));
            copy(spare.get() + worker * bytes, row);
            mover.move(row, spare.get() + worker * bytes);
        });
    }

    const Cycles cycles(B - T, dy, wrap);
    const int64_t total = cycles.positions(), walked = cycles.walked();
    const int64_t pieces =
        threads <= 1 ? 1 : std::clamp<int64_t>(total / kTaskRows, 1, kPiecesPerThread * int64_t{threads});
    const int64_t workers = pieces == 1 ? 1 : threads;
    auto start = [&](int64_t p) { return p * total / pieces; };
    auto at = [&](int32_t t) { return mover.row(T + t); };

    // Rows kept: the first row of every piece but the first, the first row
    // of a cycle that a piece's start cuts and that ends in that piece, and
    // one row per worker.
    TrackedBlock<uint8_t> kept(kModule, __LINE__);
    if (!kept.allocate_bytes((2 * (pieces - 1) + workers) * bytes)) return FX_ERR_NO_MEMORY;
    auto first_of = [&](int64_t p) { return kept.get() + (p - 1) * bytes; };
    auto closure_of = [&](int64_t p) { return kept.get() + (pieces - 1 + p - 1) * bytes; };
    auto spare = [&](int32_t worker) { return kept.get() + (2 * (pieces - 1) + worker) * bytes; };
    // A kept row has one writer, the piece that overwrites it, and one
    // reader, the piece whose last write of a run takes its original. The
    // one that comes first settles where the original is read: a writer
    // first copies it before writing, a reader first reads it in place and
    // the writer waits for that one move. Neither waits for work that has
    // not begun, so pieces may run in any order on any number of threads.
    std::array<std::atomic<int32_t>, 2 * kPiecesPerThread * kMaxThreads> claims{};
    enum : int32_t { kUntouched, kCopying, kCopied, kReading, kRead };
    auto wait_for = [](const std::atomic<int32_t>& claim, int32_t state) {
        while (claim.load(std::memory_order_acquire) != state) std::this_thread::yield();
    };
    auto before_writing = [&](int64_t slot, int32_t row, uint8_t* keep) {
        int32_t seen = kUntouched;
        if (claims[slot].compare_exchange_strong(seen, kCopying, std::memory_order_acq_rel)) {
            copy(keep, at(row));
            claims[slot].store(kCopied, std::memory_order_release);
        } else {
            wait_for(claims[slot], kRead);
        }
    };
    // The original of `row`: in place (then released by after_reading) or the copy.
    auto source_of = [&](int64_t slot, int32_t row, const uint8_t* keep) -> const uint8_t* {
        int32_t seen = kUntouched;
        if (claims[slot].compare_exchange_strong(seen, kReading, std::memory_order_acq_rel)) return at(row);
        wait_for(claims[slot], kCopied);
        return keep;
    };
    auto after_reading = [&](int64_t slot, const uint8_t* used, const uint8_t* keep) {
        if (used != keep) claims[slot].store(kRead, std::memory_order_release);
    };
    auto first_slot = [](int64_t p) { return p - 1; };
    auto closure_slot = [&](int64_t p) { return pieces - 1 + p - 1; };
    // The piece where cycle c ends, for the cycle whose start a piece holds.
    auto ending_piece = [&](int64_t c) {
        int64_t p = std::min(pieces - 1, ((c + 1) * walked - 1) * pieces / total);
        while (p + 1 < pieces && start(p + 1) < (c + 1) * walked) ++p;
        while (p > 0 && start(p) >= (c + 1) * walked) --p;
        return p;
    };

    auto piece = [&](int64_t p, int32_t worker) {
        const int64_t end = start(p + 1);
        for (int64_t k = start(p); k < end;) {
            const int64_t c = k / walked, j0 = 1 + k % walked;
            const int64_t runEnd = std::min(end, (c + 1) * walked);
            const bool closes = runEnd == (c + 1) * walked;
            int32_t t = cycles.row(c, j0);
            // This run's first write overwrites a row that another piece reads.
            if (k == start(p) && p > 0 && j0 != 1) before_writing(first_slot(p), t, first_of(p));
            if (wrap && j0 == 1 && !closes) {
                const int64_t q = ending_piece(c);
                before_writing(closure_slot(q), t, closure_of(q));
            }
            // The source of the run's last write, and the kept row it is read through.
            int64_t slot = -1;
            int32_t lastRow = 0;
            const uint8_t* keep = nullptr;
            if (!closes) {
                slot = first_slot(p + 1), lastRow = cycles.row(c, 1 + runEnd % walked), keep = first_of(p + 1);
            } else if (wrap && j0 == 1) {
                copy(spare(worker), at(cycles.row(c, 1)));
                keep = spare(worker);
            } else if (wrap) {
                slot = closure_slot(p), lastRow = cycles.row(c, 1), keep = closure_of(p);
            }
            for (int64_t i = k; i < runEnd; ++i) {
                const int32_t n = cycles.next(t);
                const bool lastWrite = i + 1 == runEnd && keep != nullptr;
                if (!lastWrite) {
                    if (cycles.moved(t)) mover.move(at(t), at(n));
                } else if (slot < 0) {
                    if (cycles.moved(t)) mover.move(at(t), keep);
                } else {
                    const uint8_t* from = source_of(slot, lastRow, keep);
                    if (cycles.moved(t)) mover.move(at(t), from);
                    after_reading(slot, from, keep);
                }
                t = n;
            }
            k = runEnd;
        }
    };
    if (pieces == 1) {
        piece(0, 0);
    } else {
        const int32_t result = qx::fx::parallel_for(static_cast<int32_t>(pieces), threads, [&](int32_t p, int32_t w) {
            piece(p, w);
            return FX_SUCCESS;
        });
        if (result != FX_SUCCESS) return result;
    }
    if (wrap || edgeMode == OFFSET_EDGE_KEEP) return FX_SUCCESS;

    // The uncovered rows, from the edge row already moved.
    const int32_t first = dy > 0 ? T : B - ady;
    const int32_t edgeRow = dy > 0 ? T + ady : B - ady - 1;
    return rows_at_once(0, ady, [&](int64_t i, int32_t) {
        uint8_t* row = mover.row(first + static_cast<int32_t>(i));
        if (edgeMode == OFFSET_EDGE_COLOR) {
            for (int64_t x = 0; x < bytes; x += lay.pixelBytes)
                std::memcpy(row + x, fill, static_cast<size_t>(lay.pixelBytes));
        } else {
            copy(row, mover.row(edgeRow));
        }
    });
}

int32_t direct_offset(HROWENGINE engine, const Layout& lay, uint32_t edgeMode, int32_t dx, int32_t dy,
                      const uint8_t* fill, int32_t threads) {
    void* userData = nullptr;
    if (KrnGetProgressCallback(&userData) == nullptr)
        return unwatched_offset(engine, lay, edgeMode, dx, dy, fill, threads);
    const int32_t T = lay.top, B = lay.bottom;
    const int32_t ady = dy < 0 ? -dy : dy;
    const DirectMover mover(engine, lay, edgeMode, dx, fill);
    const int64_t bytes = mover.rect_bytes();
    // Kept originals: |dy| rows in a ring, one spare that takes the next
    // original while the row it replaces is read, and one row for a move in
    // place (dy = 0).
    const int64_t slots = std::max(ady, 1) + 1;
    TrackedBlock<uint8_t> kept(kModule, __LINE__);
    TrackedBlock<uint8_t*> ring(kModule, __LINE__);
    if (!kept.allocate_bytes(slots * bytes) || !ring.allocate(slots)) return FX_ERR_NO_MEMORY;
    for (int64_t i = 0; i < slots; ++i) ring[i] = kept.get() + i * bytes;
    uint8_t*& spare = ring[slots - 1];
    auto slot = [&](int32_t y) -> uint8_t*& { return ring[(y - T) % std::max(ady, 1)]; };

    // Moving up, the wrap takes the first |dy| rows as they were.
    if (dy < 0 && edgeMode == OFFSET_EDGE_WRAP)
        for (int32_t y = T; y < T + ady; ++y) std::memcpy(slot(y), mover.row(y), static_cast<size_t>(bytes));

    // Moved rows, in ascending order of their sources.
    const int32_t firstSource = dy >= 0 ? T : T - dy;
    const int32_t lastSource = dy >= 0 ? B - dy - 1 : B - 1;
    for (int32_t y = firstSource; y <= lastSource; ++y) {
        const int32_t to = y + dy;
        uint8_t* target = mover.row(to);
        if (dy == 0) {
            std::memcpy(spare, target, static_cast<size_t>(bytes));
            mover.move(target, spare);
        } else if (dy > 0) {
            // Sources from T + dy on were overwritten dy rows ago and kept;
            // the target's original is kept for when it is the source.
            const bool keptSource = y >= T + dy;
            uint8_t* source = keptSource ? slot(y) : mover.row(y);
            std::memcpy(spare, target, static_cast<size_t>(bytes));
            mover.move(target, source);
            if (keptSource) std::swap(slot(y), spare);
            else std::swap(slot(to), spare);
        } else {
            // Rows move up: a source is never overwritten before it is read.
            mover.move(target, mover.row(y));
        }
        if (const int32_t r = mover.step(); r != FX_SUCCESS) return r;
    }

    // Uncovered rows.
    const int32_t firstUncovered = dy >= 0 ? T : B + dy;
    const int32_t lastUncovered = dy >= 0 ? T + dy - 1 : B - 1;
    if (firstUncovered > lastUncovered || edgeMode == OFFSET_EDGE_KEEP) return FX_SUCCESS;
    const int32_t edgeRow = dy >= 0 ? T + dy : B + dy - 1;
    for (int32_t i = 0; firstUncovered + i <= lastUncovered; ++i) {
        uint8_t* target = mover.row(firstUncovered + i);
        if (edgeMode == OFFSET_EDGE_COLOR) {
            for (int64_t x = 0; x < bytes; x += lay.pixelBytes)
                std::memcpy(target + x, fill, static_cast<size_t>(lay.pixelBytes));
        } else if (edgeMode == OFFSET_EDGE_REPEAT) {
            std::memcpy(target, mover.row(edgeRow), static_cast<size_t>(bytes));
        } else {
            // Wrap: the rows that moved past the other edge, all kept by now
            // (or, moving down by more than half, not yet overwritten).
            const int32_t source = dy >= 0 ? B - dy + i : T + i;
            const bool keptSource = dy < 0 || source >= T + dy;
            mover.move(target, keptSource ? slot(source) : mover.row(source));
        }
        if (const int32_t r = mover.step(); r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

int32_t offset(BitmapDescriptor* bitmap, int32_t horizontalShift, int32_t verticalShift, COLORREF fillColor,
               uint32_t edgeMode) {
    if (bitmap == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::is_gray32(bitmap)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if (edgeMode > OFFSET_EDGE_WRAP) return FX_ERR_INVALID_PARAMETER;

    RowEngine target;
    if (const int32_t r = target.open(bitmap, 2); r != FX_SUCCESS) return r;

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
    const Layout layout{L, T, R, B, bitmap->Width, static_cast<int64_t>(channels) * sampleBits / 8,
                        target.row_bytes()};
    uint8_t fill[8] = {};
    fill_pixel(fill, fillColor, sampleBits, channels);

    if (const int32_t r = UtlRowBeginProgress(target.get(), 0, 100); r != FX_SUCCESS) return r;
    if (UtlRowAccess(target.get(), T) != nullptr) {
        const int32_t r = direct_offset(target.get(), layout, edgeMode, dx, dy, fill, KrnCallThreads());
        if (r == FX_SUCCESS) KrnBitmapChanged(bitmap);
        return r;
    }

    // Other formats: rows through the engine, sources from a duplicate.
    WorkingBitmap duplicate;
    if (const int32_t r =
            KrnChangeOrientation(duplicate.get(), bitmap, QX_BITMAP_STRUCT_SIZE, bitmap->Orientation, 7);
        r != FX_SUCCESS)
        return r;
    RowEngine source;
    if (const int32_t r = source.open(duplicate.get(), 2); r != FX_SUCCESS) return r;
    TrackedBlock<uint8_t> assembly(kModule, __LINE__), spare(kModule, __LINE__);
    if (!assembly.allocate_bytes(3 * layout.rowBytes) || !spare.allocate_bytes(layout.rowBytes))
        return FX_ERR_NO_MEMORY;
    KrnMemSet(assembly.get(), 0, 3 * layout.rowBytes);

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
