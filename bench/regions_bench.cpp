// Region algebra, row runs and the region resize on large shapes: a union of
// 10 000 rectangles and a polygon of 1 000 vertices over a 4000 x 3000
// bitmap, and a disc of radius 500 grown and shrunk by 10 steps (beside the
// peer's erode/dilate with the same 4-neighbour cross, when it is there).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "bench_support.h"
#include "qx/effects.h"

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000;
// The file tag that goes with __LINE__ to the delete and free calls.
constexpr const char* kFile = "bench/regions";

// Returns the union of count rectangles, 5 to 64 wide and 5 to 44 high, as one region that the
// caller has to delete. The corners lie inside the bitmap, but a rectangle may reach past its
// right or bottom edge. The count must be at least 1, since the result is the first element of the
// list.
HRGN random_rects(uint32_t seed, int32_t count) {
    std::mt19937 gen(seed);
    // Unions of growing halves keep the building cost near n log n.
    std::vector<HRGN> parts;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t x = static_cast<int32_t>(gen() % kWidth), y = static_cast<int32_t>(gen() % kHeight);
        parts.push_back(CreateRectRgn(x, y, x + 5 + static_cast<int32_t>(gen() % 60), y + 5 + static_cast<int32_t>(gen() % 40)));
    }
    while (parts.size() > 1) {
        std::vector<HRGN> next;
        for (size_t i = 0; i + 1 < parts.size(); i += 2) {
            // The union is stored in the first region of the pair and the second is deleted, so
            // exactly one live handle per pair moves on to the next round.
            CombineRgn(parts[i], parts[i], parts[i + 1], RGN_OR);
            KrnDeleteObject(parts[i + 1], __LINE__, kFile);
            next.push_back(parts[i]);
        }
        // An odd last region has no partner and moves on unchanged. 10000 parts shrink to 5000,
        // 2500, 1250, 625, 313 and so on, reaching one after 14 rounds.
        if (parts.size() % 2) next.push_back(parts.back());
        parts.swap(next);
    }
    return parts[0];
}

// Places the vertices at even angles around (2000, 1500) with a random radius from 400 to 1399. As
// the angle only grows, the outline goes round once, with long spikes. The factor 1.6 widens it,
// so x can run from about -238 to 4238, past both sides of the bitmap, while y stays within it.
std::vector<POINT> star(int32_t vertices, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<POINT> points;
    for (int32_t i = 0; i < vertices; ++i) {
        const double a = 2 * 3.14159265358979 * i / vertices;
        const double r = 400 + static_cast<double>(gen() % 1000);
        points.push_back({static_cast<int32_t>(2000 + r * 1.6 * std::cos(a)), static_cast<int32_t>(1500 + r * std::sin(a))});
    }
    return points;
}

// Owns one region and deletes it at the end of the scope. A copy would delete the same handle
// twice, so construct it in place from a newly created region.
struct Handle {
    HRGN h;
    ~Handle() { KrnDeleteObject(h, __LINE__, kFile); }
};

void BM_BuildRectUnion(benchmark::State& state) {
    for (auto _ : state) {
        // Building and deleting the region both fall inside the timed body.
        Handle r{random_rects(1, 10000)};
        benchmark::DoNotOptimize(r.h);
    }
}
BENCHMARK(BM_BuildRectUnion)->Unit(benchmark::kMillisecond);

void BM_RectUnionAlgebra(benchmark::State& state) {
    // CombineRgn needs an existing destination region, so out starts as an empty one. The sources
    // are never written, so each iteration does the same work.
    Handle a{random_rects(1, 10000)}, b{random_rects(2, 10000)}, out{CreateRectRgn(0, 0, 0, 0)};
    const int32_t mode = static_cast<int32_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(CombineRgn(out.h, a.h, b.h, mode));
}
BENCHMARK(BM_RectUnionAlgebra)->Arg(RGN_AND)->Arg(RGN_OR)->Arg(RGN_XOR)->Arg(RGN_DIFF)->Unit(benchmark::kMillisecond);

// Sets the shape on the bitmap, reads every row's runs and counts the pixels.
void row_runs(benchmark::State& state, BitmapDescriptor* b) {
    int32_t most = 0;
    // Asks for the largest row once and sizes the buffer by it, so the region must already be set
    // on the bitmap and must not change during the loop.
    DisMaxRowSegments(b, &most);
    std::vector<int32_t> runs(static_cast<size_t>(most));
    for (auto _ : state) {
        int64_t total = 0;
        for (int32_t y = 0; y < kHeight; ++y) {
            int32_t n = 0;
            DisGetRowSegments(b, y, runs.data(), &n);
            // The runs come as pairs of start and end, with the end excluded: 10, 15, 40, 42 with
            // n = 4 adds 5 + 2 = 7 pixels. An empty row gives n = 0 and adds nothing.
            for (int32_t i = 0; i + 1 < n; i += 2) total += runs[i + 1] - runs[i];
        }
        int64_t counted = 0;
        DisCountRegionPixels(b, &counted);
        // Using both sums keeps the compiler from dropping either way of counting.
        benchmark::DoNotOptimize(total + counted);
    }
}

void BM_RectUnionRowRuns(benchmark::State& state) {
    qx::bench::Picture picture(kWidth, kHeight, 8, COLOR_ORDER_GRAY);
    Handle r{random_rects(1, 10000)};
    DisSetRegionHandle(picture.get(), nullptr, r.h, DIS_REGION_SET);
    row_runs(state, picture.get());
}
BENCHMARK(BM_RectUnionRowRuns)->Unit(benchmark::kMillisecond);

void BM_RectUnionOnBitmapCombine(benchmark::State& state) {
    qx::bench::Picture picture(kWidth, kHeight, 8, COLOR_ORDER_GRAY);
    Handle a{random_rects(1, 10000)}, b{random_rects(2, 10000)};
    for (auto _ : state) {
        // Setting first discards the region left by the previous iteration, so the offset below
        // does not add up over the run.
        DisSetRegionHandle(picture.get(), nullptr, a.h, DIS_REGION_SET);
        DisSetRegionHandle(picture.get(), nullptr, b.h, DIS_REGION_XOR);
        DisOffsetRegion(picture.get(), 7, -5);
    }
}
BENCHMARK(BM_RectUnionOnBitmapCombine)->Unit(benchmark::kMillisecond);

void BM_PolygonBuild(benchmark::State& state) {
    qx::bench::Picture picture(kWidth, kHeight, 8, COLOR_ORDER_GRAY);
    const std::vector<POINT> points = star(1000, 3);
    // The fill rule is the benchmark's argument; the points are made once, outside the timing.
    const int32_t fill = static_cast<int32_t>(state.range(0));
    for (auto _ : state)
        DisSetRegionPolygon(picture.get(), nullptr, points.data(), static_cast<int32_t>(points.size()), fill,
                            DIS_REGION_SET);
}
BENCHMARK(BM_PolygonBuild)->Arg(ALTERNATE)->Arg(WINDING)->Unit(benchmark::kMillisecond);

void BM_PolygonRowRuns(benchmark::State& state) {
    qx::bench::Picture picture(kWidth, kHeight, 8, COLOR_ORDER_GRAY);
    const std::vector<POINT> points = star(1000, 3);
    DisSetRegionPolygon(picture.get(), nullptr, points.data(), static_cast<int32_t>(points.size()), ALTERNATE,
                        DIS_REGION_SET);
    row_runs(state, picture.get());
}
BENCHMARK(BM_PolygonRowRuns)->Unit(benchmark::kMillisecond);

void BM_PolygonAlgebra(benchmark::State& state) {
    const std::vector<POINT> a = star(1000, 3), b = star(1000, 4);
    // The literal 1000 must match the vertex count passed to star(), because the region is read
    // from the raw pointer.
    Handle ra{CreatePolygonRgn(a.data(), 1000, ALTERNATE)}, rb{CreatePolygonRgn(b.data(), 1000, ALTERNATE)},
        out{CreateRectRgn(0, 0, 0, 0)};
    const int32_t mode = static_cast<int32_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(CombineRgn(out.h, ra.h, rb.h, mode));
}
BENCHMARK(BM_PolygonAlgebra)->Arg(RGN_AND)->Arg(RGN_OR)->Arg(RGN_XOR)->Arg(RGN_DIFF)->Unit(benchmark::kMillisecond);

// The disc of radius 500 in a bitmap with room for 10 steps of growth.
constexpr int32_t kDiscSide = 1100;

void BM_ResizeDisc(benchmark::State& state) {
    qx::bench::Picture picture(kDiscSide, kDiscSide, 8, COLOR_ORDER_GRAY);
    // The box is 1000 wide and leaves 50 pixels on each side, so 10 steps of growth still end 40
    // pixels from the edge.
    const RECT disc{50, 50, 1050, 1050};
    const uint32_t grow = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // The resize changes the region on the bitmap, so the disc is set again, untimed, before
        // each step; otherwise it would keep growing or shrinking.
        DisSetRegionEllipse(picture.get(), nullptr, &disc, DIS_REGION_SET);
        state.ResumeTiming();
        benchmark::DoNotOptimize(Qx_ResizeBitmapRgn(picture.get(), 10, grow, 0));
    }
}
BENCHMARK(BM_ResizeDisc)->ArgName("grow")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ContourOfDisc(benchmark::State& state) {
    qx::bench::Picture picture(kDiscSide, kDiscSide, 8, COLOR_ORDER_GRAY);
    const RECT disc{50, 50, 1050, 1050};
    // Once is enough here, as the loop only reads the region.
    DisSetRegionEllipse(picture.get(), nullptr, &disc, DIS_REGION_SET);
    const uint32_t mode = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        POINT* points = nullptr;
        int32_t count = 0;
        Qx_GetRgnContourPoints(picture.get(), nullptr, &points, &count, mode);
        // The call hands over a newly allocated array, which is freed on each iteration and so is
        // part of the measured time.
        KrnGlobalFree(points, __LINE__, kFile);
    }
}
BENCHMARK(BM_ContourOfDisc)->ArgName("traced")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#ifdef QX_BENCH_WITH_OPENCV
void BM_PeerMorphologyDisc(benchmark::State& state) {
    cv::Mat mask = cv::Mat::zeros(kDiscSide, kDiscSide, CV_8U);
    // The same disc as in BM_ResizeDisc: centre 550, 550 and radius 500.
    cv::ellipse(mask, cv::Point(550, 550), cv::Size(500, 500), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
    cv::Mat out;
    for (auto _ : state) {
        // Ten passes with the 3 x 3 cross move the outline by one direct neighbour at a time. The
        // mask is never written, so it needs no reset between iterations.
        if (state.range(0))
            cv::dilate(mask, out, cross, cv::Point(-1, -1), 10);
        else
            cv::erode(mask, out, cross, cv::Point(-1, -1), 10);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_PeerMorphologyDisc)->ArgName("grow")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
