// The cases are built from the table's declarations alone: a new command
// is fuzzed as soon as it is registered.
#include "table_fuzz.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "table.h"
#include "picture.h"
#include "qx/core.h"
#include "qx/display.h"

namespace qx::fuzz {


uint64_t Source::next() {
    uint64_t v = 0;
    if (bytes_) {
        for (int i = 0; i < 8; ++i) v = (v << 8) | (at_ < size_ ? data_[at_++] : 0);
    } else {
        // splitmix64: a fixed seed gives the same cases on every platform.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        v = z ^ (z >> 31);
    }
    if (record_ != nullptr) record_->push_back(v);
    return v;
}

int64_t Source::range(int64_t lo, int64_t hi) {
    if (hi <= lo) return lo;
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
    const uint64_t v = span == 0 ? next() : next() % span;
    return static_cast<int64_t>(static_cast<uint64_t>(lo) + v);
}

size_t command_count() { return commands().size(); }

namespace {

constexpr int32_t kDepths[] = {1, 4, 8, 12, 16, 24, 32, 48, 64};
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Parameters that would wait for a person at the terminal.
bool interactive(const Param& p) { return p.name == "ask-password"; }

// Indices the command passes as a pointer value (QX_BUILTIN_FILTER and the
// like): below 0x10000 they select a built-in, above they would be taken for
// the caller's record, so the wrong ones stay in that lower range.
bool pointer_index(const Command& c, const Param& p) {
    return (c.name == "spatial-filter" && p.name == "filter") || (c.name == "binary-filter" && p.name == "element");
}

int64_t extreme(Source& s) {
    static constexpr int64_t values[] = {0, 1, -1, 2, 255, 256, 4095, 65535, 65536, kInt32Max, kInt32Min,
                                         kInt32Max - 1, kInt32Min + 1, 1 << 30, -(1 << 30)};
    return values[s.range(0, std::size(values) - 1)];
}

int32_t coordinate(Source& s, int32_t extent) {
    if (s.chance(10)) return static_cast<int32_t>(extreme(s));
    return static_cast<int32_t>(s.range(-4, static_cast<int64_t>(extent) + 4));
}

// A bitmap of any kind, possibly without pixels (a descriptor of width 0).
std::shared_ptr<Picture> random_picture(Source& s, int32_t like_width = 0, int32_t like_height = 0) {
    auto p = std::make_shared<Picture>();
    BitmapDescriptor* b = p->get();
    const int shape = static_cast<int>(s.range(0, 99));
    if (shape < 4) {
        KrnInitBitmap(b, QX_BITMAP_STRUCT_SIZE, 0, 0, 0);
        return p;
    }
    int32_t w, h;
    if (like_width > 0 && s.chance(50)) {
        w = like_width, h = like_height;
    } else if (shape < 14) {
        w = 1, h = 1;
    } else if (shape < 24) {
        w = 1, h = static_cast<int32_t>(s.range(2, 70));
    } else if (shape < 34) {
        w = static_cast<int32_t>(s.range(2, 70)), h = 1;
    } else if (shape < 40) {
        w = static_cast<int32_t>(s.range(100, 260)), h = static_cast<int32_t>(s.range(2, 40));
    } else {
        w = static_cast<int32_t>(s.range(2, 40)), h = static_cast<int32_t>(s.range(2, 40));
    }
    const int32_t bits = kDepths[s.range(0, std::size(kDepths) - 1)];
    const auto order = static_cast<int32_t>(s.range(0, 2));
    const auto orientation = static_cast<int32_t>(s.range(1, 8));
    std::vector<COLORREF> palette;
    if (bits <= 8 && s.chance(30)) {
        palette.resize(size_t{1} << bits);
        for (COLORREF& c : palette) c = static_cast<COLORREF>(s.next() & 0xFFFFFF);
    }
    if (KrnCreateBitmap(b, QX_BITMAP_STRUCT_SIZE, 0, w, h, bits, order, palette.empty() ? nullptr : palette.data(),
                        orientation, nullptr, 0) != FX_SUCCESS) {
        // A kind the core does not make: the command then gets an empty one.
        std::memset(b, 0, sizeof *b);
        b->StructSize = QX_BITMAP_STRUCT_SIZE;
        return p;
    }
    std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine));
    const int texture = static_cast<int>(s.range(0, 3));  // noise, flat, two levels, ramp
    const uint64_t flat = s.next();
    for (int32_t y = 0; y < b->Height; ++y) {
        for (size_t i = 0; i < row.size(); ++i) {
            switch (texture) {
                case 0: row[i] = static_cast<uint8_t>(s.next()); break;
                case 1: row[i] = static_cast<uint8_t>(flat >> (8 * (i % 8))); break;
                case 2: row[i] = s.chance(50) ? 0xFF : 0x00; break;
                default: row[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(y) * 3); break;
            }
        }
        if (bits == 12)  // gray levels live in the low 12 bits of each word
            for (size_t i = 1; i < row.size(); i += 2) row[i] &= 0x0F;
        KrnPutRow(b, row.data(), y, b->BytesPerLine);
    }
    if (s.chance(45)) {
        const int shapes = static_cast<int>(s.range(1, 3));
        for (int k = 0; k < shapes; ++k) {
            const auto mode = static_cast<int32_t>(k == 0 ? DIS_REGION_SET : s.range(0, 6));
            const RECT r{coordinate(s, w), coordinate(s, h), coordinate(s, w), coordinate(s, h)};
            switch (s.range(0, 2)) {
                case 0: DisSetRegionRect(b, nullptr, &r, mode); break;
                case 1: DisSetRegionEllipse(b, nullptr, &r, mode); break;
                default: {
                    std::vector<POINT> pts(static_cast<size_t>(s.range(1, 8)));
                    for (POINT& pt : pts) pt = POINT{coordinate(s, w), coordinate(s, h)};
                    DisSetRegionPolygon(b, nullptr, pts.data(), static_cast<int32_t>(pts.size()),
                                        static_cast<int32_t>(s.range(1, 2)), mode);
                    break;
                }
            }
        }
    }
    return p;
}

// The tiles prepare_scratch writes: depth, colour order, width, height.
struct TileKind {
    int32_t bits, order, width, height;
};
constexpr TileKind kTiles[] = {
    {8, COLOR_ORDER_GRAY, 8, 8}, {24, COLOR_ORDER_BGR, 5, 3}, {16, COLOR_ORDER_GRAY, 16, 16},
    {24, COLOR_ORDER_BGR, 1, 1}, {48, COLOR_ORDER_BGR, 3, 7}, {24, COLOR_ORDER_BGR, 40, 2},
};

std::string tile_name(size_t i) { return "tile" + std::to_string(i) + ".png"; }

// A list of up to five lines: tiles in any order and repeated, now and then
// a line that names no picture, an empty line or a line ending in CR.
std::string random_tile_list(Source& s, const Options& o) {
    const std::string path = o.scratch + "/case-tiles.txt";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int64_t n = s.range(0, 5); n > 0; --n) {
        const int64_t pick = s.range(0, static_cast<int64_t>(std::size(kTiles)) + 2);
        if (pick < static_cast<int64_t>(std::size(kTiles)))
            out << o.scratch << "/tiles/" << tile_name(static_cast<size_t>(pick));
        else if (pick == static_cast<int64_t>(std::size(kTiles)))
            out << o.scratch << "/secret.bin";
        else if (pick == static_cast<int64_t>(std::size(kTiles)) + 1)
            out << o.scratch << "/no-such-tile.png";
        out << (s.chance(20) ? "\r\n" : "\n");
    }
    return path;
}

// Shapes combined in order, grown or shrunk, as the front ends give a
// region; values now and then outside what the table accepts.
Region random_region(Source& s, int32_t w, int32_t h, std::string* what) {
    Region region;
    constexpr Region::Op kOps[] = {Region::Op::Add, Region::Op::Subtract, Region::Op::Xor, Region::Op::Intersect};
    constexpr const char* kOpNames[] = {"add", "subtract", "xor", "intersect"};
    const int shapes = static_cast<int>(s.range(1, 3));
    for (int k = 0; k < shapes; ++k) {
        const size_t op = static_cast<size_t>(s.range(0, 3));
        const int32_t x = coordinate(s, w), y = coordinate(s, h);
        const int32_t rw = static_cast<int32_t>(s.range(-1, static_cast<int64_t>(w) + 4));
        const int32_t rh = static_cast<int32_t>(s.range(-1, static_cast<int64_t>(h) + 4));
        switch (s.range(0, 2)) {
            case 0:
                *what += " --region rect:" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(rw) +
                         "," + std::to_string(rh);
                region.rect(x, y, rw, rh, kOps[op]);
                break;
            case 1:
                *what += " --region ellipse:" + std::to_string(x) + "," + std::to_string(y) + "," +
                         std::to_string(rw) + "," + std::to_string(rh);
                region.ellipse(x, y, rw, rh, kOps[op]);
                break;
            default: {
                std::vector<Point> pts(static_cast<size_t>(s.range(2, 7)));
                *what += " --region polygon:";
                for (Point& pt : pts) {
                    pt = Point{coordinate(s, w), coordinate(s, h)};
                    *what += std::to_string(pt.x) + "," + std::to_string(pt.y) + ";";
                }
                region.polygon(std::move(pts), kOps[op]);
                break;
            }
        }
        if (k > 0) *what += std::string(" --region-op ") + kOpNames[op];
    }
    // Mostly a few pixels, sometimes past the middle of the picture or
    // beyond what the table accepts.
    const auto amount = [&s] {
        switch (s.range(0, 3)) {
            case 0: return static_cast<int32_t>(extreme(s));
            case 1: return static_cast<int32_t>(s.range(20, 300));
            default: return static_cast<int32_t>(s.range(1, 6));
        }
    };
    switch (s.range(0, 3)) {
        case 0: {
            const int32_t n = amount();
            *what += " --grow " + std::to_string(n);
            region.grow(n);
            break;
        }
        case 1: {
            const int32_t n = amount();
            *what += " --shrink " + std::to_string(n);
            region.shrink(n);
            break;
        }
        default: break;
    }
    return region;
}

void random_value(Source& s, const Param& p, const Options& o, Invocation& inv, int32_t width, int32_t height) {
    Invocation::Values& v = inv.values;
    const bool has_default = p.default_number.has_value();
    // Absent: the default when there is one (as the driver does).
    if (!p.required && s.chance(has_default ? 35 : 50)) {
        apply_default(p, v);
        return;
    }
    switch (p.type) {
        case ParamType::Integer: {
            const auto lo = static_cast<int64_t>(p.min), hi = static_cast<int64_t>(p.max);
            int64_t x;
            switch (s.range(0, 5)) {
                case 0: x = lo; break;
                case 1: x = hi; break;
                case 2: x = s.chance(50) ? lo - 1 : hi + 1; break;
                case 3: x = extreme(s); break;
                default: x = s.range(lo, hi); break;
            }
            if (pointer_index(inv.command(), p) && (x < 0 || x > 0xFFFF)) x = s.range(0, 0xFFFF);
            v.integers[p.name] = x;
            break;
        }
        case ParamType::Number: {
            double x;
            switch (s.range(0, 4)) {
                case 0: x = p.min; break;
                case 1: x = p.max; break;
                case 2: x = s.chance(50) ? p.min - 1 : p.max + 1; break;
                case 3: x = s.chance(50) ? 1e12 : -1e12; break;
                default: x = p.min + (p.max - p.min) * static_cast<double>(s.range(0, 1000)) / 1000.0; break;
            }
            v.numbers[p.name] = x;
            break;
        }
        case ParamType::Flag:
            if (interactive(p)) return;
            v.integers[p.name] = 1;
            break;
        case ParamType::Choice:
            if (!p.choices.empty() && s.chance(85))
                v.integers[p.name] = p.choices[s.range(0, static_cast<int64_t>(p.choices.size()) - 1)].value;
            else
                v.integers[p.name] = s.range(-70000, 70000);
            break;
        case ParamType::Kernel: {
            // The shapes the parser lets through: one row or more, square
            // when declared so; the values are anything.
            Kernel k;
            k.rows = static_cast<int32_t>(s.range(1, 9));
            k.columns = p.square ? k.rows : static_cast<int32_t>(s.range(1, 9));
            k.values.resize(static_cast<size_t>(k.rows) * static_cast<size_t>(k.columns));
            for (int32_t& c : k.values) c = static_cast<int32_t>(s.chance(10) ? extreme(s) : s.range(-300, 300));
            v.kernels[p.name] = std::move(k);
            break;
        }
        case ParamType::Points: {
            std::vector<Point> pts(static_cast<size_t>(s.range(1, 12)));
            for (Point& pt : pts) {
                pt.x = s.chance(5) ? static_cast<int32_t>(extreme(s)) : static_cast<int32_t>(s.range(-5, 300));
                pt.y = s.chance(5) ? static_cast<int32_t>(extreme(s)) : static_cast<int32_t>(s.range(-5, 300));
            }
            v.points[p.name] = std::move(pts);
            break;
        }
        case ParamType::Colour:
            v.integers[p.name] = static_cast<int64_t>(s.chance(70) ? s.next() & 0xFFFFFF : s.next() & 0xFFFFFFFF);
            break;
        case ParamType::File: {
            // Short texts, a file that exists, the scratch folder, the
            // folder of tiles, or a list of tiles (the prepared one or one
            // written for this case, which may name what is no picture).
            std::string text;
            switch (s.range(0, 5)) {
                case 0:
                    for (int64_t i = s.range(1, 40); i > 0; --i) text += static_cast<char>(s.range(32, 126));
                    break;
                case 1: text = o.scratch + "/secret.bin"; break;
                case 2: text = o.scratch; break;
                case 3: text = o.scratch + "/tiles"; break;
                case 4: text = o.scratch + "/tiles.txt"; break;
                default: text = random_tile_list(s, o); break;
            }
            v.texts[p.name] = text;
            break;
        }
        case ParamType::Text: {
            std::string text;
            const bool any_bytes = s.chance(10);  // not always UTF-8
            for (int64_t i = s.range(0, 60); i > 0; --i)
                text += static_cast<char>(any_bytes ? s.range(1, 255) : s.range(32, 126));
            v.texts[p.name] = text;
            break;
        }
        case ParamType::Picture:
            v.pictures[p.name] = random_picture(s, width, height);
            break;
    }
    v.given[p.name] = true;
}

bool same(const KrnOutstanding& a, const KrnOutstanding& b) {
    return a.Blocks == b.Blocks && a.Bitmaps == b.Bitmaps && a.Engines == b.Engines && a.Handles == b.Handles &&
           a.Globals == b.Globals;
}

std::string counts(const KrnOutstanding& c) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "blocks %d, bitmaps %d, engines %d, handles %d, globals %d", c.Blocks,
                  c.Bitmaps, c.Engines, c.Handles, c.Globals);
    return buffer;
}

// What a bitmap must still look like after any call.
// A command that makes a new picture (the mask commands) gives the
// descriptor new storage, which may have any orientation.
std::string broken(BitmapDescriptor* b, bool was_allocated, int32_t orientation, uint32_t storage) {
    if (b->StructSize != QX_BITMAP_STRUCT_SIZE) return "StructSize changed";
    if (!was_allocated) return (b->Flags & BITMAP_ALLOCATED) ? "an empty descriptor got pixels" : "";
    if (!(b->Flags & BITMAP_ALLOCATED)) return "the pixels were released";
    if (b->Width < 1 || b->Height < 1) return "size " + std::to_string(b->Width) + "x" + std::to_string(b->Height);
    bool depth = false;
    for (int32_t d : kDepths) depth |= d == b->BitsPerPixel;
    if (!depth) return "depth " + std::to_string(b->BitsPerPixel);
    const int64_t need = (static_cast<int64_t>(b->Width) * b->BitsPerPixel + 7) / 8;
    if (b->BytesPerLine < need || b->BytesPerLine % 4 != 0) return "BytesPerLine " + std::to_string(b->BytesPerLine);
    if (b->CoreStorageId == storage && b->Orientation != orientation)
        return "orientation " + std::to_string(orientation) + " became " + std::to_string(b->Orientation);
    std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine));
    for (int32_t y = 0; y < b->Height; ++y)
        if (KrnGetRow(b, row.data(), y, b->BytesPerLine) != b->BytesPerLine) return "row " + std::to_string(y) + " unreadable";
    BitmapDescriptor copy{};
    copy.StructSize = QX_BITMAP_STRUCT_SIZE;
    if (KrnCopyBitmap(&copy, b, QX_BITMAP_STRUCT_SIZE) != FX_SUCCESS) return "cannot be copied";
    KrnFreeBitmap(&copy);
    return "";
}

std::string describe(const BitmapDescriptor* b) {
    if (!(b->Flags & BITMAP_ALLOCATED)) return "empty descriptor";
    return std::to_string(b->Width) + "x" + std::to_string(b->Height) + " " + std::to_string(b->BitsPerPixel) +
           "-bit order " + std::to_string(b->ColorOrder) + " orientation " + std::to_string(b->Orientation) +
           (DisHasRegion(b) ? " with region" : "");
}

// Ends the process when one call runs for longer than allowed: a call that
// never returns is a fault the other checks cannot see.
class Watchdog {
public:
    static Watchdog& instance() {
        static Watchdog w;
        return w;
    }
    void start(const std::string& what, double limit) {
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = what;
        limit_ = limit;
        since_ = std::chrono::steady_clock::now();
        busy_ = true;
    }
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
    }

private:
    Watchdog() {
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                std::lock_guard<std::mutex> lock(mutex_);
                if (busy_ && std::chrono::duration<double>(std::chrono::steady_clock::now() - since_).count() > limit_) {
                    std::fprintf(stderr, "FAULT %s: still running after %g s\n", what_.c_str(), limit_);
                    std::fflush(stderr);
                    std::_Exit(1);
                }
            }
        }).detach();
    }
    std::mutex mutex_;
    std::string what_;
    double limit_ = 0;
    std::chrono::steady_clock::time_point since_;
    bool busy_ = false;
};

}  // namespace

void prepare_scratch(const Options& o) {
    std::error_code error;
    std::filesystem::create_directories(o.scratch + "/tiles", error);
    std::ofstream(o.scratch + "/secret.bin", std::ios::binary) << "a small file to hide\n";
    std::ofstream list(o.scratch + "/tiles.txt", std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < std::size(kTiles); ++i) {
        const TileKind& k = kTiles[i];
        Picture tile;
        BitmapDescriptor* b = tile.get();
        if (KrnCreateBitmap(b, QX_BITMAP_STRUCT_SIZE, 0, k.width, k.height, k.bits, k.order, nullptr, 1, nullptr, 0) !=
            FX_SUCCESS)
            continue;
        // A ramp, so that the tiles' brightness differs.
        std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine));
        for (int32_t y = 0; y < b->Height; ++y) {
            for (size_t x = 0; x < row.size(); ++x) row[x] = static_cast<uint8_t>(x * 29 + static_cast<size_t>(y) * 53 + i * 41);
            KrnPutRow(b, row.data(), y, b->BytesPerLine);
        }
        const std::string path = o.scratch + "/tiles/" + tile_name(i);
        std::string message;
        if (save(tile, path, &message, SaveOptions{}) == FX_SUCCESS) list << path << "\n";
    }
}

bool run_case(Source& s, const Options& o) {
    std::vector<const Entry*> all;
    for (const Entry* e : commands())
        if (std::find(o.skip.begin(), o.skip.end(), e->command.name) == o.skip.end()) all.push_back(e);
    if (all.empty()) return true;
    const Command& c = all[static_cast<size_t>(s.range(0, static_cast<int64_t>(all.size()) - 1))]->command;
    KrnOutstanding start{};
    KrnGetOutstanding(&start);
    bool ok = true;
    std::string what;
    {
        Invocation inv(c);
        int32_t width = 0, height = 0;
        if (c.input == Input::Picture) {
            inv.input = random_picture(s);
            width = inv.picture()->Width, height = inv.picture()->Height;
        }
        for (const Param& p : c.params) random_value(s, p, o, inv, width, height);
        inv.output_name = s.chance(80) ? "out.png" : "out.jpg";
        // Now and then a region given as the front ends give one, run as
        // they run it; else the picture keeps the region it was made with
        // and goes to the command's run directly.
        std::optional<Region> region;
        std::string region_words;
        bool refused = false;
        if (inv.input && c.region != RegionUse::None && s.chance(15)) {
            try {
                region = random_region(s, width, height, &region_words);
                region->validate();
            } catch (const UsageError&) {
                refused = true;  // as the command line refuses it
            }
        }
        what = c.name + " on " + (inv.input ? describe(inv.picture()) : std::string("no picture")) + region_words;
        for (const Param& p : c.params) {
            if (!inv.given(p.name)) continue;
            what += " --" + p.name;
            if (const auto it = inv.values.integers.find(p.name); it != inv.values.integers.end())
                what += " " + std::to_string(it->second);
            if (const auto it = inv.values.numbers.find(p.name); it != inv.values.numbers.end())
                what += " " + std::to_string(it->second);
            if (const auto it = inv.values.kernels.find(p.name); it != inv.values.kernels.end())
                what += " " + std::to_string(it->second.rows) + "x" + std::to_string(it->second.columns);
            if (const auto it = inv.values.points.find(p.name); it != inv.values.points.end())
                for (const Point& pt : it->second) what += " " + std::to_string(pt.x) + "," + std::to_string(pt.y);
            // File names only: a text may hold any bytes.
            if (const auto it = inv.values.texts.find(p.name); it != inv.values.texts.end() && p.type == ParamType::File)
                what += " " + it->second;
        }
        if (o.verbose) std::fprintf(stderr, "%s\n", what.c_str());

        BitmapDescriptor* b = inv.picture();
        const bool was_allocated = b && (b->Flags & BITMAP_ALLOCATED);
        const int32_t orientation = b ? b->Orientation : 0;
        const uint32_t storage = b ? b->CoreStorageId : 0;
        const int32_t fail_at = s.chance(20) ? static_cast<int32_t>(s.range(1, 40)) : 0;
        if (o.draw_only) return true;

        KrnOutstanding before{}, after{};
        KrnGetOutstanding(&before);
        int32_t result = FX_SUCCESS;
        bool ran = false;
        try {
            if (refused) throw UsageError("refused region");
            if (c.check) c.check(inv);
            KrnFailAllocation(fail_at);
            ran = true;
            Watchdog::instance().start(what, o.slow_seconds);
            if (region) {
                // After this the output may be another picture than b.
                std::string why;
                result = region->apply(b, &why);
                if (result == FX_SUCCESS) {
                    result = run_in_region(inv);
                } else {
                    // Refused before the work, the region dropped, as the front ends do.
                    DisFreeRegion(b);
                }
            } else {
                result = c.run(inv);
            }
            Watchdog::instance().stop();
        } catch (const UsageError&) {
            Watchdog::instance().stop();
            // The command refused the values itself, as it would on the command line.
        } catch (const std::exception&) {
            Watchdog::instance().stop();
            // The command asked for a value this case left out, or the
            // standard library refused a size: no export was at fault.
        }
        KrnFailAllocation(0);
        KrnGetOutstanding(&after);
        if (ran) {
            if (result > 1) {
                std::fprintf(stderr, "FAULT %s: result %d\n", what.c_str(), result);
                ok = false;
            }
            // A measurement's own blocks are released by the command's guards
            // before run returns; a picture's pixels stay with the picture.
            if (!same(before, after)) {
                std::fprintf(stderr, "FAULT %s (result %d, allocation %d failed): outstanding before: %s; after: %s\n",
                             what.c_str(), result, fail_at, counts(before).c_str(), counts(after).c_str());
                ok = false;
            }
            if (BitmapDescriptor* out = inv.picture()) {
                // Turning the rows back needs memory too: when the failed
                // allocation was the restore's, the caller gets -1 and the
                // picture in orientation 1.
                const bool restore_failed = fail_at != 0 && result == FX_ERR_NO_MEMORY;
                const std::string why =
                    broken(out, was_allocated, restore_failed ? out->Orientation : orientation, storage);
                if (!why.empty()) {
                    std::fprintf(stderr, "FAULT %s (result %d): bitmap broken: %s\n", what.c_str(), result, why.c_str());
                    ok = false;
                }
            }
        }
    }
    KrnOutstanding end{};
    KrnGetOutstanding(&end);
    if (!same(start, end)) {
        std::fprintf(stderr, "FAULT %s: left outstanding after release: %s, before: %s\n", what.c_str(),
                     counts(end).c_str(), counts(start).c_str());
        ok = false;
    }
    return ok;
}

}  // namespace qx::fuzz
