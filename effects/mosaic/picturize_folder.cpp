// Photo mosaic from a folder of pictures: every cell of the bitmap takes the
// picture that resembles its pixels most, loaded through the codecs sibling
// either for every cell or once into a list.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/codecs.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/mosaic/picturize_folder";
constexpr int32_t kMaxPath = QX_MAX_PATH;
constexpr uint32_t kFolderAttribute = 0x10;
// Neither a folder nor a regular file (a FIFO would block the read for ever).
constexpr uint32_t kDeviceAttribute = 0x40;
// Decoded tiles kept for the later cells of one call, at most this many bytes.
constexpr int64_t kTileMemoryBudget = int64_t{64} << 20;

bool may_be_picture(const KrnFindData& data) { return (data.FileAttributes & (kFolderAttribute | kDeviceAttribute)) == 0; }

using qx::fx::RestoredOrientation;
using qx::fx::RowEngine;
using qx::fx::SilencedProgress;
using qx::fx::TrackedBlock;
using qx::fx::WorkingBitmap;

int32_t length_of(const QX_WCHAR* s) {
    int32_t n = 0;
    while (s[n] != 0 && n < kMaxPath) ++n;
    return n;
}

bool same_name(const QX_WCHAR* a, const QX_WCHAR* b) {
    for (int32_t i = 0; i < kMaxPath; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

void copy_name(QX_WCHAR* to, const QX_WCHAR* from) {
    int32_t i = 0;
    for (; i < kMaxPath - 1 && from[i] != 0; ++i) to[i] = from[i];
    to[i] = 0;
}

// Cells fitted to a length: k shrinks until the leftover fits one extra pixel per cell.
struct Fit {
    int64_t size, count, leftover;
};
Fit fit_cells(int64_t length, int64_t k) {
    int64_t n = length / k, r = length % k;
    while (r > n) {
        --k;
        n = length / k;
        r = length % k;
    }
    return {k, n, r};
}

// Names (folder mode) or list positions with their use counts.
class UsageTable {
public:
    struct Entry {
        QX_WCHAR name[kMaxPath];
        int32_t count;
    };
    UsageTable() = default;
    UsageTable(const UsageTable&) = delete;
    UsageTable& operator=(const UsageTable&) = delete;
    ~UsageTable() { KrnFree(entries_, __LINE__, kModule); }
    bool make_for_names() { return make(5, 0); }
    bool make_for_positions(int32_t count) { return make(std::max<int32_t>(count, 1), count); }
    bool has(const QX_WCHAR* name) const {
        for (int32_t i = 0; i < size_; ++i)
            if (same_name(entries_[i].name, name)) return true;
        return false;
    }
    // false when the table cannot grow.
    bool add(const QX_WCHAR* name) {
        for (int32_t i = 0; i < size_; ++i)
            if (same_name(entries_[i].name, name)) {
                ++entries_[i].count;
                return true;
            }
        if (size_ == capacity_) {
            auto* bigger = static_cast<Entry*>(
                KrnAllocZeroed(static_cast<int64_t>(capacity_) + 5, sizeof(Entry), __LINE__, kModule));
            if (bigger == nullptr) return false;
            std::memcpy(bigger, entries_, sizeof(Entry) * static_cast<size_t>(size_));
            KrnFree(entries_, __LINE__, kModule);
            entries_ = bigger;
            capacity_ += 5;
        }
        copy_name(entries_[size_].name, name);
        entries_[size_].count = 1;
        ++size_;
        return true;
    }
    void clear() { size_ = 0; }
    int32_t size() const { return size_; }
    int32_t& count(int32_t position) { return entries_[position].count; }
    int32_t smallest() const {
        int32_t m = INT32_MAX;
        for (int32_t i = 0; i < size_; ++i) m = std::min(m, entries_[i].count);
        return m;
    }

private:
    bool make(int32_t capacity, int32_t size) {
        KrnFree(entries_, __LINE__, kModule);
        entries_ = static_cast<Entry*>(KrnAllocZeroed(capacity, sizeof(Entry), __LINE__, kModule));
        capacity_ = entries_ != nullptr ? capacity : 0;
        size_ = entries_ != nullptr ? size : 0;
        return entries_ != nullptr;
    }
    Entry* entries_ = nullptr;
    int32_t size_ = 0, capacity_ = 0;
};

// A folder enumeration, closed on every path.
class Search {
public:
    Search() = default;
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    ~Search() { close(); }
    bool first(const QX_WCHAR* pattern, KrnFindData* data) {
        close();
        handle_ = KrnFindFirstFile(pattern, data);
        return handle_ != QX_INVALID_HANDLE;
    }
    bool next(KrnFindData* data) { return KrnFindNextFile(handle_, data) != 0; }
    void close() {
        if (handle_ != QX_INVALID_HANDLE) KrnFindClose(handle_);
        handle_ = QX_INVALID_HANDLE;
    }

private:
    HANDLE handle_ = QX_INVALID_HANDLE;
};

class BitmapList {
public:
    BitmapList() = default;
    BitmapList(const BitmapList&) = delete;
    BitmapList& operator=(const BitmapList&) = delete;
    ~BitmapList() {
        if (list_ != nullptr) KrnDestroyBitmapList(list_);
    }
    int32_t create() {
        HBITMAPLIST l = nullptr;
        const int32_t r = KrnCreateBitmapList(&l);
        if (r == FX_SUCCESS) list_ = l;
        return r;
    }
    HBITMAPLIST get() const { return list_; }

private:
    HBITMAPLIST list_ = nullptr;
};

// Tiles decoded (and resized) at a cell size, kept for the later cells of
// the call: within one call a file of the same name and size gives the same
// tile, and every cell still enumerates the folder anew, so files that come
// or go while the mosaic is built are seen as before. Outcomes that make a
// file unusable are kept too; what the budget cannot hold is loaded again
// for every cell.
class TileCache {
public:
    struct Entry {
        QX_WCHAR name[kMaxPath];
        int64_t fileSize;
        int32_t width, height;
        bool usable;
        BitmapDescriptor tile;  // holds pixels when usable
        uint8_t* rows;          // the tile's rows in picture order, 3 bytes a pixel, or null
    };
    TileCache() = default;
    TileCache(const TileCache&) = delete;
    TileCache& operator=(const TileCache&) = delete;
    ~TileCache() {
        for (int32_t i = 0; i < size_; ++i) {
            if (entries_[i].tile.Flags & BITMAP_ALLOCATED) KrnFreeBitmap(&entries_[i].tile);
            KrnFree(entries_[i].rows, __LINE__, kModule);
        }
        KrnFree(entries_, __LINE__, kModule);
    }
    int32_t find(const KrnFindData& data, int32_t w, int32_t h) const {
        for (int32_t i = 0; i < size_; ++i) {
            const Entry& e = entries_[i];
            if (e.width == w && e.height == h && e.fileSize == data.FileSize && same_name(e.name, data.FileName))
                return i;
        }
        return -1;
    }
    Entry& at(int32_t i) { return entries_[i]; }
    // Takes over `tile` (when given and allocated) and gives its position,
    // or -1 when it cannot be kept (the tile then stays the caller's).
    int32_t add(const KrnFindData& data, int32_t w, int32_t h, BitmapDescriptor* tile) {
        const int64_t bytes = tile != nullptr ? int64_t{tile->BytesPerLine} * tile->Height : 0;
        if (bytes > kTileMemoryBudget - bytes_) return -1;
        if (size_ == capacity_) {
            const int32_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
            auto* bigger = static_cast<Entry*>(KrnAlloc(capacity, sizeof(Entry), __LINE__, kModule));
            if (bigger == nullptr) return -1;
            if (size_ > 0) std::memcpy(bigger, entries_, sizeof(Entry) * static_cast<size_t>(size_));
            KrnFree(entries_, __LINE__, kModule);
            entries_ = bigger;
            capacity_ = capacity;
        }
        Entry& e = entries_[size_];
        std::memset(&e, 0, sizeof e);
        copy_name(e.name, data.FileName);
        e.fileSize = data.FileSize;
        e.width = w;
        e.height = h;
        e.usable = tile != nullptr;
        if (tile != nullptr) {
            std::memcpy(&e.tile, tile, sizeof e.tile);
            tile->Flags &= ~BITMAP_ALLOCATED;  // the cache's now
            e.rows = picture_rows(&e.tile);
        }
        bytes_ += bytes;
        return size_++;
    }

private:
    // The rows read once, so that comparing the tile with every later cell
    // reads plain memory; null (the rows are then read each time) when the
    // block cannot be had.
    static uint8_t* picture_rows(BitmapDescriptor* tile) {
        const int64_t rowBytes = int64_t{tile->Width} * 3;
        auto* rows = static_cast<uint8_t*>(KrnAlloc(rowBytes * tile->Height, 1, __LINE__, kModule));
        if (rows == nullptr) return nullptr;
        const int32_t token = KrnAccessBegin(tile);
        bool whole = true;
        for (int32_t j = 0; j < tile->Height && whole; ++j) {
            const int32_t stored = tile->Orientation == ORIENTATION_TOP_LEFT ? j : tile->Height - 1 - j;
            whole = KrnGetRow(tile, rows + rowBytes * j, stored, static_cast<int32_t>(rowBytes)) == rowBytes;
        }
        KrnAccessEnd(tile, token);
        if (!whole) {
            KrnFree(rows, __LINE__, kModule);
            return nullptr;
        }
        return rows;
    }
    Entry* entries_ = nullptr;
    int32_t size_ = 0, capacity_ = 0;
    int64_t bytes_ = 0;
};

struct Grid {
    int32_t cellWidth, cellHeight;
    int32_t columns;          // entries of the neighbour records
    int32_t leftoverColumns;  // cells per band one pixel wider
    int32_t leftoverRows;     // bands one pixel taller
};

class Mosaic {
public:
    Mosaic(BitmapDescriptor* bitmap, uint32_t flags, const Grid& grid, PicturizeCallback callback, void* userData)
        : bitmap_(bitmap), flags_(flags), grid_(grid), callback_(callback), userData_(userData) {}

    int32_t run(const QX_WCHAR* folder);

private:
    bool list_mode() const { return (flags_ & PICTURIZE_PRELOAD) != 0; }
    bool unique() const { return (flags_ & PICTURIZE_UNIQUE) != 0; }
    bool balanced() const { return (flags_ & PICTURIZE_BALANCED) != 0; }
    int32_t resize_mode() const {
        if (flags_ & PICTURIZE_RESIZE_MODE2) return KRN_RESIZE_BILINEAR;
        if (flags_ & PICTURIZE_RESIZE_MODE0) return KRN_RESIZE_NEAREST;
        return -1;
    }

    int32_t load_tile(const QX_WCHAR* name, BitmapDescriptor* tile, int32_t w, int32_t h, bool* usable);
    int32_t fetch(const KrnFindData& data, int32_t w, int32_t h, BitmapDescriptor* scratch, BitmapDescriptor** tile,
                  int32_t* cached);
    int32_t count_tiles(int32_t w, int32_t h);
    int32_t load_list(int32_t w, int32_t h);
    int32_t report(int32_t percent) {
        return progress_ != nullptr ? progress_(percent, progressData_) : FX_SUCCESS;
    }
    const uint8_t* tile_row(BitmapDescriptor* tile, const uint8_t* rows, int32_t j);
    bool score(BitmapDescriptor* tile, const uint8_t* rows, int32_t x, int32_t cw, int32_t ch, uint64_t* out);
    void place(BitmapDescriptor* tile, const uint8_t* rows, int32_t x, int32_t cw, int32_t ch);
    int32_t fill_cell(int32_t x, int32_t y, int32_t w, int32_t h, bool rowsBelow);

    BitmapDescriptor* bitmap_;
    uint32_t flags_;
    Grid grid_;
    PicturizeCallback callback_;
    void* userData_;
    KrnProgressCallback progress_ = nullptr;
    void* progressData_ = nullptr;

    TrackedBlock<QX_WCHAR> path_{kModule, __LINE__};
    TrackedBlock<KrnFindData> find_{kModule, __LINE__};
    TrackedBlock<QX_WCHAR> pattern_{kModule, __LINE__};
    int32_t prefixLength_ = 0;
    TrackedBlock<int32_t> aboveBlock_{kModule, __LINE__};
    TrackedBlock<int32_t> currentBlock_{kModule, __LINE__};
    int32_t* above_ = nullptr;    // tiles of the previous row of cells, per column
    int32_t* current_ = nullptr;  // and of this one
    TrackedBlock<uint8_t> band_{kModule, __LINE__};
    TrackedBlock<uint8_t> tileRow_{kModule, __LINE__};
    int64_t stride_ = 0;
    BitmapList list_;
    BitmapList spare_;
    int32_t tileCount_ = 0;
    UsageTable usage_;
    TileCache cache_;
    int32_t lastPlaced_ = -1;
    int64_t total_ = 0, placed_ = 0;
    int32_t percent_ = 0;
    RowEngine engine_;
};

// A file as a tile of w x h pixels: FX_SUCCESS with *usable telling whether
// it can take part, or the code that ends the operation. A file the codecs
// cannot read is only skipped; a module failing as a whole (-100), memory
// running out or a failed resize ends the mosaic instead of quietly giving
// another one.
int32_t Mosaic::load_tile(const QX_WCHAR* name, BitmapDescriptor* tile, int32_t w, int32_t h, bool* usable) {
    *usable = false;
    const int32_t n = length_of(name);
    if (prefixLength_ + n >= kMaxPath) return FX_SUCCESS;  // a path the folder cannot hold
    std::memcpy(path_.get() + prefixLength_, name, sizeof(QX_WCHAR) * static_cast<size_t>(n));
    path_[prefixLength_ + n] = 0;
    // A module that cannot be loaded (or lacks its entry point) will load
    // no other file either: that ends the mosaic instead of skipping every
    // file into a "not found".
    int32_t r = FX_ERR_LIBRARY_LOAD;
    {
        HMODULE codecs = KrnLoadLibrary(QX_CODECS_MODULE_NAME);
        auto load = codecs != nullptr ? reinterpret_cast<QxLoadBitmapFn>(KrnGetProcFunction(codecs, QX_LOAD_BITMAP_NAME))
                                      : nullptr;
        if (load != nullptr) {
            SilencedProgress silence;
            r = load(path_.get(), tile, QX_BITMAP_STRUCT_SIZE, 24, COLOR_ORDER_BGR, nullptr, nullptr);
        }
        if (codecs != nullptr) KrnFreeLibrary(codecs);
    }
    if (r != FX_SUCCESS) {
        if (tile->Flags & BITMAP_ALLOCATED) KrnFreeBitmap(tile);
        const bool ends = r == KRN_ERR_BAD_STORAGE || r == FX_ERR_NO_MEMORY || r == FX_ERR_LIBRARY_LOAD;
        return ends ? r : FX_SUCCESS;
    }
    if (tile->Width != w && tile->Height != h) {
        const int32_t mode = resize_mode();
        if (mode < 0) {
            KrnFreeBitmap(tile);
            return FX_SUCCESS;
        }
        SilencedProgress silence;
        r = KrnResizeBitmap(tile, w, h, mode);
        if (r != FX_SUCCESS) {
            KrnFreeBitmap(tile);
            return r;
        }
    }
    *usable = true;
    return FX_SUCCESS;
}

// The tile of a folder entry at a cell size, from the cache or loaded (into
// `scratch` when the cache cannot keep it). *tile is null for an unusable
// file; *cached is the cache position, or -1 for `scratch`.
int32_t Mosaic::fetch(const KrnFindData& data, int32_t w, int32_t h, BitmapDescriptor* scratch,
                      BitmapDescriptor** tile, int32_t* cached) {
    *tile = nullptr;
    *cached = cache_.find(data, w, h);
    if (*cached >= 0) {
        TileCache::Entry& e = cache_.at(*cached);
        if (e.usable) *tile = &e.tile;
        return FX_SUCCESS;
    }
    bool usable = false;
    const int32_t r = load_tile(data.FileName, scratch, w, h, &usable);
    if (r != FX_SUCCESS) return r;
    *cached = cache_.add(data, w, h, usable ? scratch : nullptr);
    if (usable) *tile = *cached >= 0 ? &cache_.at(*cached).tile : scratch;
    return FX_SUCCESS;
}

// How many files of the folder can be used as tiles, which decides how many
// neighbours a cell must differ from.
int32_t Mosaic::count_tiles(int32_t w, int32_t h) {
    Search search;
    KrnFindData* data = find_.get();
    if (!search.first(pattern_.get(), data)) return FX_ERR_NOT_FOUND;
    do {
        if (!may_be_picture(*data)) continue;
        WorkingBitmap scratch;
        BitmapDescriptor* tile = nullptr;
        int32_t cached = -1;
        const int32_t r = fetch(*data, w, h, scratch.get(), &tile, &cached);
        if (r != FX_SUCCESS) return r;
        if (tile != nullptr) ++tileCount_;
    } while (search.next(data));
    return FX_SUCCESS;
}

int32_t Mosaic::load_list(int32_t w, int32_t h) {
    int32_t r = KrnDeleteListItems(list_.get(), 0, -1);
    if (r != FX_SUCCESS) return r;
    Search search;
    KrnFindData* data = find_.get();
    if (!search.first(pattern_.get(), data)) return FX_ERR_NOT_FOUND;
    do {
        if (may_be_picture(*data)) {
            WorkingBitmap tile;
            bool usable = false;
            if ((r = load_tile(data->FileName, tile.get(), w, h, &usable)) != FX_SUCCESS) return r;
            if (usable) {
                if ((r = KrnInsertListItem(list_.get(), -1, tile.get())) != FX_SUCCESS) return r;
                tile->Flags &= ~BITMAP_ALLOCATED;  // the list owns the pixels now
            }
        }
        if ((r = report(percent_)) != FX_SUCCESS) return r;
    } while (search.next(data));
    int32_t count = 0;
    if ((r = KrnGetListCount(list_.get(), &count)) != FX_SUCCESS) return r;
    if (count == 0) return FX_ERR_NOT_FOUND;
    if (count == 1) return FX_ERR_TOO_FEW_TILES;
    tileCount_ = count;
    if (balanced() && !usage_.make_for_positions(count)) return FX_ERR_NO_MEMORY;
    return FX_SUCCESS;
}

// Tile rows in picture order against the band; false when the tile does not
// cover the compared area.
// The tile's row j in picture order: from `rows` when the cache holds them,
// otherwise read into the one-row buffer.
const uint8_t* Mosaic::tile_row(BitmapDescriptor* tile, const uint8_t* rows, int32_t j) {
    if (rows != nullptr) return rows + int64_t{tile->Width} * 3 * j;
    const int32_t stored = tile->Orientation == ORIENTATION_TOP_LEFT ? j : tile->Height - 1 - j;
    KrnGetRow(tile, tileRow_.get(), stored, static_cast<int32_t>(std::min<int64_t>(int64_t{tile->Width} * 3, stride_)));
    return tileRow_.get();
}

bool Mosaic::score(BitmapDescriptor* tile, const uint8_t* rows, int32_t x, int32_t cw, int32_t ch, uint64_t* out) {
    if (tile->Width < cw || tile->Height < ch) return false;
    uint64_t sums[3] = {0, 0, 0};
    const int32_t token = rows == nullptr ? KrnAccessBegin(tile) : 0;
    for (int32_t j = 0; j < ch; ++j) {
        const uint8_t* t = tile_row(tile, rows, j);
        const uint8_t* b = band_.get() + stride_ * j + static_cast<int64_t>(x) * 3;
        // Per row the sums fit 32 bits (a cell row is at most the picture's width).
        uint32_t row[3] = {0, 0, 0};
        for (int32_t i = 0; i < cw * 3; i += 3)
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t d = int32_t{t[i + c]} - int32_t{b[i + c]};
                row[c] += static_cast<uint32_t>(d < 0 ? -d : d);
            }
        for (int32_t c = 0; c < 3; ++c) sums[c] += row[c];
    }
    if (rows == nullptr) KrnAccessEnd(tile, token);
    *out = sums[0] / 4 + sums[1] / 4 + sums[2] / 4;
    return true;
}

void Mosaic::place(BitmapDescriptor* tile, const uint8_t* rows, int32_t x, int32_t cw, int32_t ch) {
    const int32_t token = rows == nullptr ? KrnAccessBegin(tile) : 0;
    for (int32_t j = 0; j < ch; ++j)
        std::memcpy(band_.get() + stride_ * j + static_cast<int64_t>(x) * 3, tile_row(tile, rows, j),
                    static_cast<size_t>(cw) * 3);
    if (rows == nullptr) KrnAccessEnd(tile, token);
}

int32_t Mosaic::fill_cell(int32_t x, int32_t y, int32_t w, int32_t h, bool rowsBelow) {
    const int32_t cw = std::min(w, bitmap_->Width - x), ch = std::min(h, bitmap_->Height - y);
    const int32_t column = std::min(x / grid_.cellWidth, grid_.columns - 1);
    const bool folderTable = !list_mode() && (unique() || balanced());
    KrnFindData* data = find_.get();
    WorkingBitmap best;          // folder mode: the best tile so far, when the cache does not hold it
    int32_t bestCached = -1;     // folder mode: the best tile's place in the cache
    BitmapDescriptor listed{};   // list mode: the tile at the best position
    BitmapDescriptor candidate{};
    TrackedBlock<QX_WCHAR> names(kModule, __LINE__);
    if (!names.allocate(2 * kMaxPath)) return FX_ERR_NO_MEMORY;
    QX_WCHAR* bestName = names.get();
    QX_WCHAR* skippedName = names.get() + kMaxPath;
    int32_t candidates = 0;
    int32_t bestIndex = -1;
    // Each rerun marks one more skipped tile; a folder whose only tiles are
    // all skipped would otherwise be searched for ever.
    for (int32_t round = 0;; ++round) {
        if (round > 2 * (tileCount_ + 2)) return FX_ERR_NOT_FOUND;
        uint64_t bestScore = UINT64_MAX;
        bestIndex = -1;
        bestCached = -1;
        best.release();
        candidates = 0;  // every search of the cell counts its candidates from the start
        int32_t skipped = -1;
        bool perfect = false;
        Search search;
        int32_t count = 0;
        if (list_mode()) {
            if (const int32_t r = KrnGetListCount(list_.get(), &count); r != FX_SUCCESS) return r;
        } else if (!search.first(pattern_.get(), data)) {
            return FX_ERR_NOT_FOUND;
        }
        const int32_t smallest = list_mode() && balanced() ? usage_.smallest() : 0;
        for (int32_t i = 0; !perfect; ++i) {
            if (list_mode()) {
                if (i >= count) break;
            } else if (i > 0 && !search.next(data)) {
                break;
            }
            BitmapDescriptor* tile = nullptr;
            WorkingBitmap loaded;
            int32_t cached = -1;
            if (list_mode()) {
                if (const int32_t r = KrnGetListItem(list_.get(), i, &candidate, QX_BITMAP_STRUCT_SIZE); r != FX_SUCCESS)
                    return r;
                tile = &candidate;
            } else {
                if (!may_be_picture(*data)) continue;
                if (const int32_t r = fetch(*data, w, h, loaded.get(), &tile, &cached); r != FX_SUCCESS) return r;
                if (tile == nullptr) continue;
                ++candidates;
                if (folderTable && usage_.has(data->FileName)) continue;
            }
            if (list_mode() && balanced() && usage_.count(i) > smallest) continue;
            if (!unique()) {
                const bool neighbour = i == lastPlaced_ || (tileCount_ > 2 && i == above_[column]);
                if (neighbour) {
                    skipped = i;
                    if (!list_mode()) copy_name(skippedName, data->FileName);
                    continue;
                }
            }
            uint64_t s = 0;
            if (!score(tile, cached >= 0 ? cache_.at(cached).rows : nullptr, x, cw, ch, &s)) continue;
            if (s < bestScore) {
                bestScore = s;
                bestIndex = i;
                if (balanced()) skipped = -1;
                if (list_mode()) {
                    listed = candidate;
                } else {
                    best.release();
                    bestCached = cached;
                    if (cached < 0) {
                        std::memcpy(best.get(), loaded.get(), sizeof(BitmapDescriptor));
                        loaded->Flags &= ~BITMAP_ALLOCATED;  // moved into `best`
                    }
                    if (folderTable) copy_name(bestName, data->FileName);
                }
                perfect = s == 0;
            }
        }
        if (!perfect && balanced() && skipped >= 0) {
            if (list_mode()) {
                ++usage_.count(skipped);
            } else {
                if (!usage_.add(skippedName)) return FX_ERR_NO_MEMORY;
                if (candidates == usage_.size()) usage_.clear();
            }
            continue;
        }
        break;
    }
    if (bestIndex < 0) return !list_mode() && unique() ? FX_ERR_TOO_FEW_TILES : FX_ERR_NOT_FOUND;

    BitmapDescriptor* tile = list_mode() ? &listed : best.get();
    const uint8_t* rows = nullptr;
    if (bestCached >= 0) {
        tile = &cache_.at(bestCached).tile;
        rows = cache_.at(bestCached).rows;
        // The caller's callback gets a tile of its own, as a freshly loaded
        // one would be: what it does to it cannot reach the later cells.
        if (callback_ != nullptr) {
            if (const int32_t r = KrnCopyBitmap(best.get(), tile, QX_BITMAP_STRUCT_SIZE); r != FX_SUCCESS) return r;
            tile = best.get();
        }
    }
    place(tile, rows, x, cw, ch);
    lastPlaced_ = bestIndex;
    current_[column] = bestIndex;
    if (callback_ != nullptr) {
        const int32_t r = callback_(tile, x, y, userData_);
        if (r != FX_SUCCESS) return r;
    }
    best.release();
    if (unique()) {
        if (list_mode()) {
            if (KrnDeleteListItems(list_.get(), bestIndex, 1) == FX_SUCCESS) --tileCount_;
            if (tileCount_ == 0 && rowsBelow) return FX_ERR_TOO_FEW_TILES;
        } else if (!usage_.add(bestName)) {
            return FX_ERR_NO_MEMORY;
        }
    } else if (balanced()) {
        if (list_mode()) {
            ++usage_.count(bestIndex);
        } else {
            if (!usage_.add(bestName)) return FX_ERR_NO_MEMORY;
            if (candidates == usage_.size()) usage_.clear();
        }
    }
    ++placed_;
    const int32_t percent = static_cast<int32_t>(total_ > 0 ? 100 * placed_ / total_ : 100);
    if (percent > percent_) {
        percent_ = percent;
        const int32_t r = report(percent);
        if (r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

int32_t Mosaic::run(const QX_WCHAR* folder) {
    if (!path_.allocate(kMaxPath) || !find_.allocate(1) || !pattern_.allocate(kMaxPath)) return FX_ERR_NO_MEMORY;
    const int32_t n = grid_.columns;
    if (!aboveBlock_.allocate(n) || !currentBlock_.allocate(n)) return FX_ERR_NO_MEMORY;
    above_ = aboveBlock_.get();
    current_ = currentBlock_.get();
    std::fill(above_, above_ + n, -1);
    std::fill(current_, current_ + n, -1);

    // The folder with its separator, and the search pattern.
    int32_t len = 0;
    while (folder[len] != 0) {
        if (len >= kMaxPath - 5) return FX_ERR_INVALID_PARAMETER;
        path_[len] = folder[len];
        ++len;
    }
    if (len == 0 || (folder[len - 1] != u'\\' && folder[len - 1] != u':')) path_[len++] = u'\\';
    prefixLength_ = len;
    std::memcpy(pattern_.get(), path_.get(), sizeof(QX_WCHAR) * static_cast<size_t>(len));
    pattern_[len] = u'*';
    pattern_[len + 1] = u'.';
    pattern_[len + 2] = u'*';
    pattern_[len + 3] = 0;
    int32_t r = list_.create();
    if (r == FX_SUCCESS) r = spare_.create();
    if (r != FX_SUCCESS) return r;

    if ((r = KrnPrepareBitmap(nullptr, bitmap_, bitmap_->StructSize, 1)) != FX_SUCCESS) return r;
    if ((r = engine_.open(bitmap_, 0x23)) != FX_SUCCESS) return r;
    const int64_t padded = (static_cast<int64_t>(bitmap_->Width) * 24 + 31) / 32 * 4;
    stride_ = std::max<int64_t>(padded, engine_.row_bytes());
    const int64_t bandRows = static_cast<int64_t>(grid_.cellHeight) + 1;
    if (!band_.allocate_bytes(stride_ * bandRows) || !tileRow_.allocate_bytes(stride_ + 4)) return FX_ERR_NO_MEMORY;
    if (!list_mode() && (unique() || balanced()) && !usage_.make_for_names()) return FX_ERR_NO_MEMORY;

    progress_ = KrnGetProgressCallback(&progressData_);
    if (progress_ != nullptr) {
        total_ = (static_cast<int64_t>(bitmap_->Height) + grid_.cellHeight - 1) / grid_.cellHeight * n;
        if ((r = report(0)) != FX_SUCCESS) return r;
    }

    RECT work{0, 0, bitmap_->Width, bitmap_->Height};
    if (DisHasRegion(bitmap_) && (r = DisGetRegionBounds(bitmap_, nullptr, &work)) != FX_SUCCESS) return r;
    work.left = std::clamp(work.left, 0, bitmap_->Width);
    work.right = std::clamp(work.right, work.left, bitmap_->Width);
    work.top = std::clamp(work.top, 0, bitmap_->Height);
    work.bottom = std::clamp(work.bottom, work.top, bitmap_->Height);

    // Folder mode: how many tiles the neighbour rule chooses among.
    if (!list_mode() && work.top < work.bottom && work.left < work.right &&
        (r = count_tiles(grid_.cellWidth + (grid_.leftoverColumns > 0 ? 1 : 0),
                         grid_.cellHeight + (grid_.leftoverRows > 0 ? 1 : 0))) != FX_SUCCESS)
        return r;

    int32_t leftoverRows = grid_.leftoverRows;
    bool first = true;
    for (int32_t y = work.top; y < work.bottom;) {
        const int32_t h = grid_.cellHeight + (leftoverRows > 0 ? 1 : 0);
        if (first && list_mode()) {
            // Tiles as wide as the widest cell, so that every cell can take them.
            const int32_t w = grid_.cellWidth + (grid_.leftoverColumns > 0 ? 1 : 0);
            if ((r = load_list(w, h)) != FX_SUCCESS) return r;
        }
        first = false;
        const int32_t last = std::min(y + h, work.bottom);
        for (int32_t row = y; row < last; ++row)
            if ((r = UtlRowRead(engine_.get(), band_.get() + stride_ * (row - y), row, 0, 0)) != FX_SUCCESS) return r;
        int32_t leftoverColumns = grid_.leftoverColumns;
        for (int32_t x = work.left; x < work.right;) {
            const int32_t w = grid_.cellWidth + (leftoverColumns > 0 ? 1 : 0);
            if ((r = fill_cell(x, y, w, h, y + h < work.bottom)) != FX_SUCCESS) return r;
            if (leftoverColumns > 0) --leftoverColumns;
            x += w;
        }
        std::swap(above_, current_);
        // The mosaic reports its own progress by cells: the rows count none.
        for (int32_t row = last - 1; row >= y; --row)
            if ((r = UtlRowWriteAt(engine_.get(), band_.get() + stride_ * (row - y), row, 0, 0)) != FX_SUCCESS) return r;
        y += h;
        if (leftoverRows > 0) --leftoverRows;
    }
    return FX_SUCCESS;
}

int32_t picturize(BitmapDescriptor* bitmap, const QX_WCHAR* folder, uint32_t flags, int32_t cellWidth,
                  int32_t cellHeight, PicturizeCallback callback, void* userData) {
    if (bitmap == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::is_gray32(bitmap)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if (!qx::fx::is_allocated(bitmap) || folder == nullptr || cellWidth < 1 || cellHeight < 1 ||
        ((flags & PICTURIZE_UNIQUE) && (flags & PICTURIZE_BALANCED)))
        return FX_ERR_INVALID_PARAMETER;
    if (qx::fx::has_signed_samples(bitmap)) return FX_ERR_SIGNED_NOT_SUPPORTED;

    RestoredOrientation orientation(bitmap);
    int32_t r = orientation.begin();
    if (r != FX_SUCCESS) return r;
    // A cell larger than the picture is cut to it: only that part is ever
    // compared or copied, and tiles are not resized beyond it.
    cellWidth = std::min(cellWidth, std::max(bitmap->Width, 1));
    cellHeight = std::min(cellHeight, std::max(bitmap->Height, 1));
    Grid grid{cellWidth, cellHeight, 0, 0, 0};
    if (flags & PICTURIZE_FIT_CELLS) {
        const Fit across = fit_cells(bitmap->Width, std::min<int64_t>(cellWidth, std::max(bitmap->Width, 1)));
        const Fit down = fit_cells(bitmap->Height, std::min<int64_t>(cellHeight, std::max(bitmap->Height, 1)));
        grid = {static_cast<int32_t>(across.size), static_cast<int32_t>(down.size),
                static_cast<int32_t>(std::max<int64_t>(across.count, 1)), static_cast<int32_t>(across.leftover),
                static_cast<int32_t>(down.leftover)};
    } else {
        grid.columns = static_cast<int32_t>(std::max<int64_t>(1, (int64_t{bitmap->Width} + cellWidth - 1) / cellWidth));
    }
    Mosaic mosaic(bitmap, flags, grid, callback, userData);
    r = mosaic.run(folder);
    if (r == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return orientation.finish(r);
}

}  // namespace

QX_API int32_t Qx_PicturizeBitmap(BitmapDescriptor* bitmap, const QX_WCHAR* folder, uint32_t flags, int32_t cellWidth,
                                  int32_t cellHeight, PicturizeCallback callback, void* userData) {
    return qx::fx::c_boundary([&] { return picturize(bitmap, folder, flags, cellWidth, cellHeight, callback, userData); });
}
