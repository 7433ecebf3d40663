// Photo mosaics from a folder: tiles written as PNG files at test time,
// perfect matches, the neighbour rules, resize options, fitted cells, unique
// tiles running out, callbacks, progress and failures.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "qx/codecs.h"
#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

namespace fs = std::filesystem;
using qx::test::Bitmap;
using qx::test::ProgressRecorder;

constexpr COLORREF kRed = 0x0000C8, kGreen = 0x00C800, kBlue = 0xC80000;

class PicturizeFolderTest : public qx::test::LeakCheckedTest {
protected:
    void SetUp() override {
        codecs_ = KrnLoadLibrary(QX_CODECS_MODULE_NAME);
        if (codecs_ == nullptr) GTEST_SKIP() << "no codecs sibling in this build";
        save_ = reinterpret_cast<QxSaveBitmapFn>(KrnGetProcAddress(codecs_, QX_SAVE_BITMAP_NAME));
        ASSERT_NE(save_, nullptr);
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("qxm" + std::to_string(rd() % 1000000));
        fs::create_directories(dir_);
        LeakCheckedTest::SetUp();
    }
    void TearDown() override {
        if (codecs_ == nullptr) return;
        LeakCheckedTest::TearDown();
        KrnFreeLibrary(codecs_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A flat tile file.
    void tile(const std::string& name, int32_t w, int32_t h, COLORREF colour) {
        Bitmap t(w, h, 24);
        KrnFillBitmap(t.get(), colour);
        save(name, t);
    }
    void save(const std::string& name, const Bitmap& b) {
        ASSERT_EQ(save_(path(name).c_str(), b.get(), 168, QX_SAVE_PNG, 0), 1) << name;
    }
    std::u16string path(const std::string& name = "") const { return (dir_ / name).u16string(); }
    std::u16string folder() const { return dir_.u16string(); }
    int32_t run(Bitmap& b, uint32_t flags, int32_t cw, int32_t ch, PicturizeCallback cb = nullptr, void* data = nullptr) {
        return Qx_PicturizeBitmap(b.get(), folder().c_str(), flags, cw, ch, cb, data);
    }

    HMODULE codecs_ = nullptr;
    QxSaveBitmapFn save_ = nullptr;
    fs::path dir_;
};

// Where each tile went, and which colour it was.
struct Placements {
    std::vector<std::tuple<int32_t, int32_t, COLORREF>> cells;
    int32_t stop_at = 0;
    static int32_t QX_CALLBACK record(BitmapDescriptor* tile, int32_t x, int32_t y, void* self) {
        auto* p = static_cast<Placements*>(self);
        p->cells.emplace_back(x, y, KrnGetPixelColor(tile, 0, 0));
        return p->stop_at != 0 && static_cast<int32_t>(p->cells.size()) == p->stop_at ? 0 : 1;
    }
    std::vector<COLORREF> colours() const {
        std::vector<COLORREF> c;
        for (auto& [x, y, colour] : cells) c.push_back(colour);
        return c;
    }
    std::vector<int32_t> xs() const {
        std::vector<int32_t> v;
        for (auto& [x, y, colour] : cells) v.push_back(x);
        return v;
    }
};

Bitmap flat(int32_t w, int32_t h, COLORREF colour) {
    Bitmap b(w, h, 24);
    KrnFillBitmap(b.get(), colour);
    return b;
}

TEST_F(PicturizeFolderTest, EntryChecksComeInTheirOrder) {
    Bitmap b = flat(4, 4, kRed);
    const std::u16string f = folder();
    EXPECT_EQ(Qx_PicturizeBitmap(nullptr, f.c_str(), 0, 2, 2, nullptr, nullptr), FX_ERR_NULL_ARGUMENT);
    b->StructSize = 169;
    EXPECT_EQ(Qx_PicturizeBitmap(b.get(), nullptr, 0, 0, 2, nullptr, nullptr), FX_ERR_STRUCT_SIZE);
    b->StructSize = 168;
    b->Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Qx_PicturizeBitmap(b.get(), nullptr, 0, 2, 2, nullptr, nullptr), FX_ERR_INVALID_PARAMETER)
        << "parameters before the signed test";
    EXPECT_EQ(Qx_PicturizeBitmap(b.get(), f.c_str(), 0, 0, 2, nullptr, nullptr), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_PicturizeBitmap(b.get(), f.c_str(), 0, 2, -3, nullptr, nullptr), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_PicturizeBitmap(b.get(), f.c_str(), PICTURIZE_UNIQUE | PICTURIZE_BALANCED, 2, 2, nullptr, nullptr),
              FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_PicturizeBitmap(b.get(), f.c_str(), 0, 2, 2, nullptr, nullptr), FX_ERR_SIGNED_NOT_SUPPORTED);
    b->Flags &= ~BITMAP_SIGNED;
    b->Flags &= ~BITMAP_ALLOCATED;
    EXPECT_EQ(Qx_PicturizeBitmap(b.get(), f.c_str(), 0, 2, 2, nullptr, nullptr), FX_ERR_INVALID_PARAMETER);
    b->Flags |= BITMAP_ALLOCATED;
    const std::u16string tooLong(300, u'a');
    EXPECT_EQ(Qx_PicturizeBitmap(b.get(), tooLong.c_str(), 0, 2, 2, nullptr, nullptr), FX_ERR_INVALID_PARAMETER);
}

TEST_F(PicturizeFolderTest, EmptyFolderAndASingleListedTile) {
    Bitmap b = flat(4, 2, kRed);
    EXPECT_EQ(run(b, 0, 2, 2), FX_ERR_NOT_FOUND);
    EXPECT_EQ(run(b, PICTURIZE_PRELOAD, 2, 2), FX_ERR_NOT_FOUND);
    fs::create_directory(dir_ / "sub");  // folders are not pictures
    tile("one.png", 2, 2, kRed);
    EXPECT_EQ(run(b, PICTURIZE_PRELOAD, 2, 2), FX_ERR_TOO_FEW_TILES);
}

TEST_F(PicturizeFolderTest, PerfectMatchesRebuildThePictureInEitherMode) {
    tile("a-blue.png", 2, 2, kBlue);
    tile("b-green.png", 2, 2, kGreen);
    tile("c-red.png", 2, 2, kRed);
    for (uint32_t flags : {0u, uint32_t{PICTURIZE_PRELOAD}}) {
        Bitmap b(6, 4, 24);
        Bitmap red = flat(2, 2, kRed), blue = flat(2, 2, kBlue), green = flat(2, 2, kGreen);
        // Cells: red blue green / blue green red, so that no cell repeats the
        // one placed before it or the one above it.
        const COLORREF layout[2][3] = {{kRed, kBlue, kGreen}, {kBlue, kGreen, kRed}};
        for (int32_t cy = 0; cy < 2; ++cy)
            for (int32_t cx = 0; cx < 3; ++cx) {
                Bitmap c = flat(2, 2, layout[cy][cx]);
                ASSERT_EQ(UtlCombineBitmap(b.get(), cx * 2, cy * 2, 2, 2, c.get(), 0, 0, 48), 1);
            }
        Bitmap original = b.clone();
        Placements p;
        ASSERT_EQ(run(b, flags, 2, 2, &Placements::record, &p), 1);
        EXPECT_EQ(b.pixels(), original.pixels()) << flags;
        EXPECT_EQ(p.colours(), (std::vector<COLORREF>{kRed, kBlue, kGreen, kBlue, kGreen, kRed}));
    }
}

TEST_F(PicturizeFolderTest, NeighbouringCellsNeverRepeatATile) {
    tile("green.png", 2, 2, kGreen);
    tile("red.png", 2, 2, kRed);
    for (uint32_t flags : {0u, uint32_t{PICTURIZE_PRELOAD}}) {
        // Two tiles: only the tile placed just before is excluded.
        Bitmap b = flat(8, 4, kRed);
        Placements p;
        ASSERT_EQ(run(b, flags, 2, 2, &Placements::record, &p), 1);
        EXPECT_EQ(p.colours(), (std::vector<COLORREF>{kRed, kGreen, kRed, kGreen, kRed, kGreen, kRed, kGreen}));
    }
    // Three tiles: nor the one above.
    tile("blue.png", 2, 2, kBlue);
    Bitmap b = flat(4, 4, kRed);
    Placements p;
    ASSERT_EQ(run(b, 0, 2, 2, &Placements::record, &p), 1);
    const auto c = p.colours();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0], kRed);
    EXPECT_NE(c[1], c[0]);
    EXPECT_NE(c[2], c[1]) << "after the previous cell";
    EXPECT_NE(c[2], c[0]) << "below the cell above";
    EXPECT_NE(c[3], c[2]);
    EXPECT_NE(c[3], c[1]);
}

TEST_F(PicturizeFolderTest, FilesOfAnotherSizeNeedAResizeOption) {
    tile("a-red-big.png", 3, 3, kRed);
    tile("b-green.png", 2, 2, kGreen);
    tile("c-blue.png", 2, 2, kBlue);
    tile("d-red-wide.png", 5, 2, kRed);  // matches the cell's height: kept at its size
    Bitmap b = flat(2, 2, kRed);
    Placements p;
    ASSERT_EQ(run(b, 0, 2, 2, &Placements::record, &p), 1);
    EXPECT_EQ(p.colours(), std::vector<COLORREF>{kRed});
    EXPECT_EQ(std::get<2>(p.cells[0]), kRed);
    // Without the wide file, no red tile is usable.
    fs::remove(dir_ / "d-red-wide.png");
    Placements q;
    ASSERT_EQ(run(b, 0, 2, 2, &Placements::record, &q), 1);
    EXPECT_NE(q.colours()[0], kRed);
    for (uint32_t resize : {uint32_t{PICTURIZE_RESIZE_MODE0}, uint32_t{PICTURIZE_RESIZE_MODE0 | PICTURIZE_RESIZE_MODE2}}) {
        Placements r;
        Bitmap c = flat(2, 2, kRed);
        ASSERT_EQ(run(c, resize, 2, 2, &Placements::record, &r), 1);
        EXPECT_EQ(r.colours(), std::vector<COLORREF>{kRed});
        EXPECT_EQ(c.pixels(), flat(2, 2, kRed).pixels());
    }
}

TEST_F(PicturizeFolderTest, FittedCellsDivideTheWidth) {
    tile("a.png", 1, 1, kRed);
    tile("b.png", 1, 1, kBlue);
    struct Case {
        int32_t width, cell;
        std::vector<int32_t> xs;
    };
    const Case cases[] = {{100, 30, {0, 25, 50, 75}},
                          {100, 33, {0, 34, 67}},
                          {103, 10, {0, 11, 22, 33, 43, 53, 63, 73, 83, 93}}};
    for (const Case& c : cases)
        for (uint32_t mode : {0u, uint32_t{PICTURIZE_PRELOAD}}) {
            Bitmap b = flat(c.width, 3, kRed);
            Placements p;
            ASSERT_EQ(run(b, PICTURIZE_FIT_CELLS | PICTURIZE_RESIZE_MODE0 | mode, c.cell, 3, &Placements::record, &p),
                      1)
                << c.width << " " << c.cell;
            EXPECT_EQ(p.xs(), c.xs) << c.width << " " << c.cell << " mode " << mode;
        }
}

TEST_F(PicturizeFolderTest, UniqueTilesRunOut) {
    tile("a.png", 2, 2, kRed);
    tile("b.png", 2, 2, kGreen);
    tile("c.png", 2, 2, kBlue);
    for (uint32_t mode : {0u, uint32_t{PICTURIZE_PRELOAD}}) {
        Bitmap three = flat(6, 2, kRed);
        Placements p;
        ASSERT_EQ(run(three, PICTURIZE_UNIQUE | mode, 2, 2, &Placements::record, &p), 1);
        const auto used = p.colours();
        EXPECT_EQ(std::set<COLORREF>(used.begin(), used.end()).size(), 3u) << "each once";
        Bitmap lastRow = flat(8, 2, kRed);
        EXPECT_EQ(run(lastRow, PICTURIZE_UNIQUE | mode, 2, 2), mode ? FX_ERR_NOT_FOUND : FX_ERR_TOO_FEW_TILES);
    }
    Bitmap rowsBelow = flat(6, 4, kRed);
    EXPECT_EQ(run(rowsBelow, PICTURIZE_UNIQUE | PICTURIZE_PRELOAD, 2, 2), FX_ERR_TOO_FEW_TILES);
}

TEST_F(PicturizeFolderTest, BalancedTilesAreUsedEvenly) {
    tile("a.png", 2, 2, kRed);
    tile("b.png", 2, 2, kGreen);
    tile("c.png", 2, 2, kBlue);
    // List mode: a tile waits until no other has been used less.
    Bitmap listed = flat(12, 2, kRed);
    Placements p;
    ASSERT_EQ(run(listed, PICTURIZE_BALANCED | PICTURIZE_PRELOAD, 2, 2, &Placements::record, &p), 1);
    EXPECT_EQ(p.colours(), (std::vector<COLORREF>{kRed, kGreen, kBlue, kRed, kGreen, kBlue}));
    // Folder mode: a used name waits until the table is cleared, which
    // happens when the cell has counted as many candidates as names are in
    // it (a perfect match stops the count at once): a b a c a b.
    Bitmap folderMode = flat(12, 2, kRed);
    Placements q;
    ASSERT_EQ(run(folderMode, PICTURIZE_BALANCED, 2, 2, &Placements::record, &q), 1);
    EXPECT_EQ(q.colours(), (std::vector<COLORREF>{kRed, kGreen, kRed, kBlue, kRed, kGreen}));
    // A folder with one tile, always the one placed last: no cell can take it.
    fs::remove(dir_ / "b.png");
    fs::remove(dir_ / "c.png");
    Bitmap b = flat(4, 2, kRed);
    EXPECT_EQ(run(b, PICTURIZE_BALANCED, 2, 2), FX_ERR_NOT_FOUND);
}

TEST_F(PicturizeFolderTest, CallbackStopLeavesTheBandUnwrittenAndProgressRises) {
    tile("a.png", 2, 2, kGreen);
    tile("b.png", 2, 2, kBlue);
    Bitmap b = flat(4, 4, kRed);
    Placements p;
    p.stop_at = 1;
    EXPECT_EQ(run(b, 0, 2, 2, &Placements::record, &p), 0);
    EXPECT_EQ(b.pixels(), flat(4, 4, kRed).pixels());
    ProgressRecorder progress;
    progress.install();
    ASSERT_EQ(run(b, 0, 2, 2), 1);
    ProgressRecorder::remove();
    EXPECT_EQ(progress.percents, (std::vector<int32_t>{0, 25, 50, 75, 100}));
    ProgressRecorder stop;
    stop.stop_at = 3;
    stop.stop_value = -5;
    stop.install();
    EXPECT_EQ(run(b, 0, 2, 2), -5);
    ProgressRecorder::remove();
}

TEST_F(PicturizeFolderTest, RegionAndOrientationAreKept) {
    tile("a.png", 2, 2, kGreen);
    tile("b.png", 2, 2, kBlue);
    Bitmap b(6, 6, 24, COLOR_ORDER_BGR, 4);
    KrnFillBitmap(b.get(), kRed);
    RECT r{2, 2, 6, 4};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET), 1);
    Placements p;
    ASSERT_EQ(run(b, 0, 2, 2, &Placements::record, &p), 1);
    EXPECT_EQ(b->Orientation, 4);
    EXPECT_EQ(p.cells.size(), 2u) << "only the region's bounding rectangle is covered";
    RECT bounds{};
    ASSERT_EQ(DisGetRegionBounds(b.get(), nullptr, &bounds), 1);
    EXPECT_EQ(bounds.left, 2);
    EXPECT_EQ(bounds.right, 6);
}

TEST_F(PicturizeFolderTest, AllocationFailuresLeaveNothingBehind) {
    tile("a.png", 2, 2, kGreen);
    tile("b.png", 3, 3, kBlue);
    tile("c.png", 2, 2, kRed);
    for (uint32_t flags : {uint32_t{PICTURIZE_RESIZE_MODE2 | PICTURIZE_BALANCED},
                           uint32_t{PICTURIZE_PRELOAD | PICTURIZE_RESIZE_MODE0 | PICTURIZE_UNIQUE}}) {
        Bitmap b;
        // The module loader's handle is tracked too: when it cannot be had,
        // no file could be loaded and the mosaic ends (-16).
        EXPECT_GT(qx::test::sweep_allocation_failures(
                      [&] { return run(b, flags, 2, 2); },
                      [](int32_t r) {
                          return r == 1 || r == FX_ERR_NO_MEMORY || r == FX_ERR_NOT_FOUND || r == FX_ERR_TOO_FEW_TILES ||
                                 r == FX_ERR_LIBRARY_LOAD;
                      },
                      [&] { b = flat(4, 2, kRed); }),
                  0);
    }
}

}  // namespace

namespace {

COLORREF gray(uint32_t v) { return v | (v << 8) | (v << 16); }

// A gray ramp of w x h pixels, `step` levels apart, row by row.
Bitmap ramp(int32_t w, int32_t h, uint32_t step) {
    Bitmap b(w, h, 24);
    for (int32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
        for (int32_t x = 0; x < w; ++x)
            std::fill_n(row.begin() + 3 * x, 3, static_cast<uint8_t>(step * static_cast<uint32_t>(x + w * y)));
        EXPECT_EQ(KrnPutRow(b.get(), row.data(), y, static_cast<int32_t>(row.size())), static_cast<int32_t>(row.size()));
    }
    return b;
}

// A picture of 2x2 flat cells with the given levels, row by row.
Bitmap cells_of(const std::vector<std::vector<uint32_t>>& levels) {
    const auto rows = static_cast<int32_t>(levels.size()), cols = static_cast<int32_t>(levels[0].size());
    Bitmap b(cols * 2, rows * 2, 24);
    for (int32_t cy = 0; cy < rows; ++cy)
        for (int32_t cx = 0; cx < cols; ++cx) {
            Bitmap c = flat(2, 2, gray(levels[static_cast<size_t>(cy)][static_cast<size_t>(cx)]));
            EXPECT_EQ(UtlCombineBitmap(b.get(), cx * 2, cy * 2, 2, 2, c.get(), 0, 0, 48), 1);
        }
    return b;
}

TEST_F(PicturizeFolderTest, BalancedFolderSearchCountsCandidatesAfreshOnEveryRerun) {
    // Hand-followed: the second cell reruns once (a is the last placed and
    // the best); from then on the table is cleared whenever a cell has seen
    // as many candidates as it holds names. A count kept across reruns
    // never meets the table's size again and every tile ends up used.
    tile("a.png", 2, 2, gray(164));
    tile("b.png", 2, 2, gray(232));
    tile("c.png", 2, 2, gray(122));
    Bitmap b = cells_of({{138, 125, 108}, {19, 9, 106}});
    Placements p;
    ASSERT_EQ(run(b, PICTURIZE_BALANCED, 2, 2, &Placements::record, &p), 1);
    const COLORREF t[3] = {gray(164), gray(232), gray(122)};
    EXPECT_EQ(p.colours(), (std::vector<COLORREF>{t[2], t[0], t[1], t[0], t[2], t[0]}));
}

TEST_F(PicturizeFolderTest, OnlyUsableTilesCountForTheNeighbourRule) {
    // Two usable tiles and one of another size that --resize none cannot
    // use: with two tiles only the last placed one is excluded, so the
    // mosaic alternates; counting the unusable file as a third tile also
    // excludes the tile above and leaves nothing for the second row.
    tile("a.png", 4, 4, kRed);
    tile("b.png", 4, 4, kGreen);
    tile("c.png", 9, 9, kBlue);
    for (uint32_t mode : {0u, uint32_t{PICTURIZE_PRELOAD}}) {
        Bitmap b = flat(8, 8, kRed);
        Placements p;
        ASSERT_EQ(run(b, mode, 4, 4, &Placements::record, &p), 1) << mode;
        EXPECT_EQ(p.colours(), (std::vector<COLORREF>{kRed, kGreen, kRed, kGreen})) << mode;
    }
}

TEST_F(PicturizeFolderTest, FilesThatAreNotPicturesAreSkipped) {
    tile("a.png", 2, 2, kRed);
    tile("b.png", 2, 2, kGreen);
    for (const char* name : {"notes.txt", "Thumbs.db", ".DS_Store"}) {
        std::FILE* f = std::fopen((dir_ / name).string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a picture at all", f);
        std::fclose(f);
    }
    std::FILE* f = std::fopen((dir_ / "empty.png").string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    for (uint32_t mode : {0u, uint32_t{PICTURIZE_PRELOAD}, uint32_t{PICTURIZE_BALANCED}}) {
        Bitmap b = flat(4, 2, kRed);
        Placements p;
        ASSERT_EQ(run(b, mode, 2, 2, &Placements::record, &p), 1) << mode;
        EXPECT_EQ(p.colours(), (std::vector<COLORREF>{kRed, kGreen})) << mode;
    }
}

TEST_F(PicturizeFolderTest, CellsLargerThanThePictureAreCutToIt) {
    // Tiles of another size are resized to the cell: an uncut cell of a
    // million pixels per side cannot even be held.
    save("a.png", ramp(3, 3, 20));
    tile("b.png", 5, 5, kGreen);
    for (uint32_t mode : {0u, uint32_t{PICTURIZE_PRELOAD}, uint32_t{PICTURIZE_FIT_CELLS}}) {
        const uint32_t flags = mode | PICTURIZE_RESIZE_MODE2;
        Bitmap expected = flat(7, 5, kRed);
        ASSERT_EQ(run(expected, flags, 7, 5), 1) << mode;
        Bitmap huge = flat(7, 5, kRed);
        ASSERT_EQ(run(huge, flags, 1 << 20, 1 << 20), 1) << mode;
        EXPECT_EQ(huge.pixels(), expected.pixels()) << mode;
        Bitmap wide = flat(7, 5, kRed);
        ASSERT_EQ(run(wide, flags, 1 << 20, 5), 1) << mode;
        EXPECT_EQ(wide.pixels(), expected.pixels()) << mode;
    }
}

#ifndef _WIN32
TEST_F(PicturizeFolderTest, AFifoInTheFolderIsNeverOpened) {
    tile("a.png", 2, 2, kRed);
    tile("b.png", 2, 2, kGreen);
    const std::string fifo = (dir_ / "pipe.png").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening the FIFO for writing without blocking succeeds only while a
    // reader holds it; the watcher also releases a blocked reader.
    std::atomic<bool> done{false}, opened{false};
    std::thread watcher([&] {
        while (!done) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                opened = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (uint32_t mode : {0u, uint32_t{PICTURIZE_PRELOAD}}) {
        Bitmap b = flat(4, 2, kRed);
        EXPECT_EQ(run(b, mode, 2, 2), 1) << mode;
    }
    done = true;
    watcher.join();
    EXPECT_FALSE(opened) << "the FIFO was opened as a tile";
}
#endif

// Under every failing allocation the call either fails or gives exactly the
// mosaic of an undisturbed run: a failed resize, tile count or list append
// never turns into a different mosaic reported as success.
TEST_F(PicturizeFolderTest, AFailureIsNeverASuccessWithAnotherMosaic) {
    save("a.png", ramp(3, 3, 25));
    tile("b.png", 3, 3, kBlue);
    tile("c.png", 2, 2, kRed);
    tile("d.png", 5, 5, kGreen);
    for (uint32_t flags : {uint32_t{PICTURIZE_PRELOAD | PICTURIZE_RESIZE_MODE2},
                           uint32_t{PICTURIZE_RESIZE_MODE2},
                           uint32_t{PICTURIZE_RESIZE_MODE0 | PICTURIZE_BALANCED},
                           uint32_t{PICTURIZE_PRELOAD | PICTURIZE_RESIZE_MODE0 | PICTURIZE_UNIQUE}})
      for (int32_t bits : {24, 48}) {
        Bitmap base = cells_of({{30, 200}, {120, 60}});
        if (bits == 48) {  // the same cells in 16-bit samples
            ASSERT_EQ(KrnConvertBits(base.get(), base.get(), 168, 48, COLOR_ORDER_BGR | KRN_CONVERT_NO_DITHER, 0,
                                     nullptr, 0, nullptr, nullptr),
                      1);
            ASSERT_EQ(base->BitsPerPixel, 48);
        }
        Bitmap expected = base.clone();
        ASSERT_EQ(run(expected, flags, 2, 2), 1) << flags;
        bool succeeded = false;
        for (int32_t n = 1; n < 4000 && !succeeded; ++n) {
            Bitmap b = base.clone();
            const int64_t start = KrnAllocationCount();
            KrnFailAllocation(n);
            const int32_t r = run(b, flags, 2, 2);
            KrnFailAllocation(0);
            if (r == 1) {
                EXPECT_EQ(b.pixels(), expected.pixels()) << "flags " << flags << ", allocation " << n;
            }
            succeeded = KrnAllocationCount() - start < n;
        }
        EXPECT_TRUE(succeeded) << flags;
      }
}

}  // namespace
