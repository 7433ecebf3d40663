// Contour filter: a reference of the edge stages (gradients, strength and
// direction, suppression, thinning) and of the tracing, written from the
// description; the thin-edge image is compared with it exactly, and the
// drawn chains through what a one-pixel pen paints between neighbours (the
// start of each step, never a chain's first pixel).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../edges/edges_test_support.h"
#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using qx::test::ProgressRecorder;
using namespace qx::test::edges;

// Turns the gradient (a, b) into one of 256 directions per full turn, 64 to a quarter. The ratio q
// = |b| * 100 / |a| is looked up in bounds, where the last index not above it is the angle d
// within the quadrant, and the signs of a and b then mirror d into the right quadrant. For (-7,
// 7), q is 100, between bounds[32] = 98 and bounds[33] = 102, so d is 32 and the result 128 - 32 =
// 96.
int dir_ref(int a, int b) {
    static const int bounds[65] = {0,   1,   4,   6,   9,   11,  14,  16,  19,  21,  24,  26,   29,   32,   34,  37, 40,
                                   43,  46,  49,  52,  55,  58,  62,  65,  69,  72,  76,  80,   84,   88,   93,  98, 102,
                                   108, 113, 119, 125, 131, 138, 146, 154, 162, 172, 182, 193,  205,  218,  233, 250,
                                   269, 291, 316, 345, 379, 421, 472, 537, 622, 737, 901, 1162, 1626, 2714, 8185};
    if (a == 0 && b == 0) return 0;
    // Zero components are settled first, since a = 0 would divide by zero below.
    if (a == 0) return b > 0 ? 64 : 192;
    if (b == 0) return a > 0 ? 0 : 128;
    const int q = std::abs(b) * 100 / std::abs(a);
    int d = 0;
    for (int i = 0; i <= 64; ++i)
        if (q >= bounds[i]) d = i;
    if (b > 0 && a > 0) return d;
    if (b > 0) return 128 - d;
    if (a < 0) return 128 + d;
    return d == 0 ? 0 : 256 - d;
}

// Result of edges_ref. Positions count up from 1 within a chain, so a record with position 1
// starts the next chain.
struct Edges {
    Grid thin;                              // thin strengths
    std::vector<std::array<int, 3>> chain;  // row, column, position
};

// Computes the expected thin edges and chains; each stage reads what the one before left. Thinning
// and tracing walk the picture row by row and change it as they go, so another scan order can give
// another result.
Edges edges_ref(const Grid& gray, int threshold, int tolerance) {
    const int W = gray.width, H = gray.height;
    // Both kernels sum to zero, so a flat area has no gradient. gx is positive where the right
    // side is brighter, gy where the rows above are.
    static const int kx[5][5] = {{-10, -10, 0, 10, 10}, {-17, -17, 0, 17, 17}, {-20, -20, 0, 20, 20},
                                 {-17, -17, 0, 17, 17}, {-10, -10, 0, 10, 10}};
    static const int ky[5][5] = {{10, 17, 20, 17, 10},      {10, 17, 20, 17, 10},     {0, 0, 0, 0, 0},
                                 {-10, -17, -20, -17, -10}, {-10, -17, -20, -17, -10}};
    Grid gx(W, H, 1), gy(W, H, 1);
    int m = 0;
    // The 5 x 5 window leaves the two outermost rows and columns with gradient 0.
    if (H > 4)
        for (int y = 2; y < H - 2; ++y)
            for (int x = 2; x < W - 2; ++x) {
                int sx = 0, sy = 0;
                for (int j = -2; j <= 2; ++j)
                    for (int i = -2; i <= 2; ++i) {
                        sx += kx[j + 2][i + 2] * gray.at(x + i, y + j);
                        sy += ky[j + 2][i + 2] * gray.at(x + i, y + j);
                    }
                gx.at(x, y) = sx / 25;
                gy.at(x, y) = sy / 25;
                m = std::max({m, std::abs(sx / 25), std::abs(sy / 25)});
            }
    // Without any gradient m stays 0; 1 keeps the divisions defined and leaves the zeros as they
    // are.
    if (m == 0) m = 1;
    // gx and gy share one divisor, so apart from truncation their ratio, and with it the
    // direction, survives the scaling.
    for (auto& v : gx.v) v = v * 255 / m;
    for (auto& v : gy.v) v = v * 255 / m;
    int smax = 0;
    for (size_t i = 0; i < gx.v.size(); ++i) smax = std::max(smax, std::abs(gx.v[i]) + std::abs(gy.v[i]));
    if (smax == 0) smax = 1;
    Grid st(W, H, 1), dir(W, H, 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int s = std::abs(gx.at(x, y)) + std::abs(gy.at(x, y));
            // The threshold is held against the raw sum, which can reach 510, not against the
            // stored strength that is scaled to 255. From threshold 1 on s is at least 2, and 2 *
            // 255 / 510 = 1, so a kept pixel never gets strength 0.
            if (s > threshold) {
                st.at(x, y) = s * 255 / smax;
                // The quarter turn makes a purely horizontal gradient 64 or 192 and a purely
                // vertical one 128 or 0. Pixels at or below the threshold keep direction 0, which
                // still takes part in the comparisons of their neighbours.
                dir.at(x, y) = (dir_ref(gx.at(x, y), gy.at(x, y)) + 64) % 256;
            }
        }
    // In C++ % keeps the sign of the dividend, so the second step brings negative values back into
    // 0..255: -3 gives 253.
    auto mod = [](int v) { return ((v % 256) + 256) % 256; };
    auto agree = [&](int d, int v) {
        // When the window around d crosses the seam between 255 and 0, both directions are turned
        // by 128 to move it away. With d = 250, v = 4 and tolerance 10 they become 122 and 132, 10
        // apart, where the plain difference would be 246.
        if (d - tolerance < 0 || d + tolerance >= 256) return std::abs(mod(v - 128) - mod(d - 128)) <= tolerance;
        return std::abs(v - d) <= tolerance;
    };
    Edges out{Grid(W, H, 1), {}};
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x) {
            const int d = dir.at(x, y);
            if (st.at(x, y) == 0) continue;
            // The two neighbours lie along the gradient, across the edge. Direction 64 selects
            // left and right, 96 upper right and lower left, 32 upper left and lower right, and
            // 128 the default, above and below.
            int ax = 0, ay = -1, bx = 0, by = 1;
            if ((d >= 16 && d <= 47) || (d >= 144 && d <= 175)) ax = -1, ay = -1, bx = 1, by = 1;
            else if ((d >= 48 && d <= 79) || (d >= 176 && d <= 207)) ax = -1, ay = 0, bx = 1, by = 0;
            else if ((d >= 80 && d <= 111) || (d >= 208 && d <= 239)) ax = 1, ay = -1, bx = -1, by = 1;
            // A pixel stays when both neighbours point the same way within the tolerance and
            // neither is stronger. Equal strengths pass, so a plateau can stay two pixels wide.
            if (agree(d, dir.at(x + ax, y + ay)) && agree(d, dir.at(x + bx, y + by)) &&
                st.at(x, y) >= st.at(x + ax, y + ay) && st.at(x, y) >= st.at(x + bx, y + by))
                out.thin.at(x, y) = st.at(x, y);
        }
    Grid& t = out.thin;
    // Clears a corner pixel that has both a vertical and a horizontal neighbour; those two still
    // touch diagonally. It works in place, so a pixel cleared earlier no longer counts as a
    // neighbour for later ones.
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x)
            if (t.at(x, y) && ((t.at(x, y - 1) && (t.at(x + 1, y) || t.at(x - 1, y))) ||
                               (t.at(x, y + 1) && (t.at(x - 1, y) || t.at(x + 1, y)))))
                t.at(x, y) = 0;
    // Tracing uses up a copy, so the thin image stays whole for the comparison.
    Grid left = t;
    // Row and column offsets, tried counter-clockwise from the right neighbour. The first hit
    // wins, so this order decides which way a chain goes at a fork.
    static const int nb[8][2] = {{0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}};
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x) {
            if (!left.at(x, y)) continue;
            int pos = 1, cy = y, cx = x;
            out.chain.push_back({y, x, pos});
            // Clearing each recorded pixel puts it in exactly one chain and makes the walk end.
            // The walk never goes back to its start, so a part of the line left on the other side
            // becomes a chain of its own.
            left.at(x, y) = 0;
            for (bool more = true; more;) {
                more = false;
                for (const auto& n : nb) {
                    const int ny = cy + n[0], nx = cx + n[1];
                    if (ny < 0 || ny >= H || nx < 0 || nx >= W || !left.at(nx, ny)) continue;
                    out.chain.push_back({ny, nx, ++pos});
                    left.at(nx, ny) = 0;
                    cy = ny, cx = nx, more = true;
                    break;
                }
            }
        }
    return out;
}

// Gray levels as the row engine delivers them for one 8-bit gray sample.
Grid gray_of(const Grid& g) {
    if (g.channels == 1) return g;
    Grid out(g.width, g.height, 1);
    // The weights add up to 32769, one above 2^15, and 16384 rounds to nearest. Equal channels
    // keep their value: three samples of 255 give (8356095 + 16384) >> 15 = 255.
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            out.at(x, y) = (9798 * g.at(x, y, 2) + 19235 * g.at(x, y, 1) + 3736 * g.at(x, y, 0) + 16384) >> 15;
    return out;
}

// Shapes with edges in every direction: a disc, a square and a bar.
Grid shapes(int w, int h, int channels) {
    Grid g(w, h, channels, 30);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // For 40 x 34 the disc has radius 8 around (13, 11), the square covers columns 21 to
            // 35 and rows 18 to 29, and the bar rows 27 and 28 of columns 4 to 19.
            const int dx = x - w / 3, dy = y - h / 3;
            int v = 30;
            if (dx * dx + dy * dy <= (w / 5) * (w / 5)) v = 220;
            if (x > w / 2 && x < w - 4 && y > h / 2 && y < h - 4) v = 160;
            if (y > h - 8 && y < h - 5 && x > 3 && x < w / 2) v = 250;
            for (int c = 0; c < channels; ++c) g.at(x, y, c) = std::clamp(v + 10 * c, 0, 255);
        }
    return g;
}

// The pixels a pen paints when each chain is drawn from record to record.
std::vector<int> painted_chain(const Edges& e) {
    // Holds the number of the chain that paints each pixel, -1 where none does. A chain of one
    // pixel paints nothing but still takes a number, which shifts the colours of the chains after
    // it.
    std::vector<int> chainOf(static_cast<size_t>(e.thin.width * e.thin.height), -1);
    int index = -1;
    for (const auto& r : e.chain) {
        if (r[2] == 1) ++index;
        else chainOf[static_cast<size_t>(r[0] * e.thin.width + r[1])] = index;
    }
    return chainOf;
}

// The seed comes from the size alone, so a given size yields the same picture on each run.
Grid random_grid_like(int w, int h) {
    std::mt19937 gen(static_cast<uint32_t>(w * 131 + h));
    Grid g(w, h, 3);
    for (auto& v : g.v) v = static_cast<int>(gen() % 256);
    return g;
}

class ContourTest : public LeakCheckedTest {};

TEST(ContourReference, DirectionsOfTheWorkedCases) {
    EXPECT_EQ(dir_ref(5, 0), 0);  // direction 64 once turned
    EXPECT_EQ(dir_ref(7, 7), 32);
    // bounds[49] is 250 and bounds[50] is 269, so this case and the next sit on the first ratio of
    // their step.
    EXPECT_EQ(dir_ref(100, 250), 49);
    EXPECT_EQ(dir_ref(100, 269), 50);
    EXPECT_EQ(dir_ref(-7, 7), 96);
    EXPECT_EQ(dir_ref(-7, -7), 160);
    EXPECT_EQ(dir_ref(7, -7), 224);
    EXPECT_EQ(dir_ref(1000, -1), 0) << "d 0 below the axis is 0, not 256";
    EXPECT_EQ(dir_ref(100, -1), 255);
}

// Several rows carry more than one fault, and the code returned shows which check comes first. The
// row "size" also has 32 bits and type 9, yet must give the size error.
TEST_F(ContourTest, EntryChecksInOrder) {
    Bitmap ok(8, 8, 24, COLOR_ORDER_BGR);
    EXPECT_EQ(Qx_ContourFilterBitmap(nullptr, 0, 0, 0, 9), FX_ERR_NO_BITMAP);
    struct Case {
        const char* what;
        int32_t size, bits, order;
        uint32_t set, clear;
        uint16_t threshold, tolerance;
        int16_t deviation;
        int32_t type, expected;
    };
    const Case cases[] = {
        {"unallocated before size", 167, 24, 1, 0, BITMAP_ALLOCATED, 0, 0, 0, 9, FX_ERR_NO_BITMAP},
        {"size", 167, 32, 2, 0, 0, 0, 0, 0, 9, FX_ERR_STRUCT_SIZE},
        {"gray32", 168, 32, 2, BITMAP_SIGNED, 0, 0, 0, 0, 9, FX_ERR_GRAY32_NOT_SUPPORTED},
        {"signed before the type", 168, 24, 1, BITMAP_SIGNED, 0, 0, 0, 0, 9, FX_ERR_SIGNED_NOT_SUPPORTED},
        {"type 5", 168, 24, 1, 0, 0, 10, 10, 0, 5, FX_ERR_INVALID_PARAMETER},
        {"type -1", 168, 24, 1, 0, 0, 10, 10, 0, -1, FX_ERR_INVALID_PARAMETER},
        {"segments deviation 256", 168, 24, 1, 0, 0, 10, 10, 256, 4, FX_ERR_INVALID_PARAMETER},
        {"segments deviation -1", 168, 24, 1, 0, 0, 10, 10, -1, 4, FX_ERR_INVALID_PARAMETER},
        {"tolerance 0", 168, 24, 1, 0, 0, 10, 0, 0, 1, FX_ERR_INVALID_PARAMETER},
        {"tolerance 65", 168, 24, 1, 0, 0, 10, 65, 0, 1, FX_ERR_INVALID_PARAMETER},
        {"threshold 0", 168, 24, 1, 0, 0, 0, 10, 0, 1, FX_ERR_INVALID_PARAMETER},
        {"threshold 255", 168, 24, 1, 0, 0, 255, 10, 0, 1, FX_ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Only a copy of the descriptor is spoiled, so the original stays valid for the accepted
        // calls below.
        BitmapDescriptor d = *ok.get();
        d.StructSize = c.size;
        d.BitsPerPixel = c.bits;
        d.ColorOrder = c.order;
        d.Flags = (d.Flags | c.set) & ~c.clear;
        EXPECT_EQ(Qx_ContourFilterBitmap(&d, c.threshold, c.tolerance, c.deviation, c.type), c.expected) << c.what;
    }
    EXPECT_EQ(KrnBitmapChangedCount(ok.get()), 0);
    EXPECT_EQ(Qx_ContourFilterBitmap(ok.get(), 254, 64, 300, 3), FX_SUCCESS) << "deviation only matters for segments";
    EXPECT_EQ(Qx_ContourFilterBitmap(ok.get(), 1, 1, 255, 4), FX_SUCCESS);
}

TEST_F(ContourTest, ThinEdgesMatchTheReference) {
    struct Case {
        Format f;
        int w, h, threshold, tolerance;
    };
    const Case cases[] = {{kGray8, 40, 32, 20, 16}, {kBgr24, 36, 30, 5, 32}, {kGray8, 30, 30, 200, 8}};
    for (const Case& c : cases) {
        const Grid src = shapes(c.w, c.h, channels_of(c.f.bits));
        Bitmap bmp = make_bitmap(c.f, src);
        ASSERT_EQ(Qx_ContourFilterBitmap(bmp.get(), static_cast<uint16_t>(c.threshold),
                                         static_cast<uint16_t>(c.tolerance), 0, CONTOUR_EDGES_GRAY),
                  FX_SUCCESS);
        EXPECT_EQ(bmp->BitsPerPixel, 8);
        EXPECT_EQ(bmp->ColorOrder, COLOR_ORDER_GRAY);
        const Edges want = edges_ref(gray_of(src), c.threshold, c.tolerance);
        EXPECT_EQ(read_grid(bmp), want.thin) << c.f.name;
        // Guards against comparing two black images, which would match without testing an edge.
        EXPECT_GT(std::count_if(want.thin.v.begin(), want.thin.v.end(), [](int v) { return v != 0; }), 10);
    }
}

TEST_F(ContourTest, ChainsAreDrawnFromRecordToRecord) {
    const Grid src = shapes(40, 34, 3);
    const Edges want = edges_ref(gray_of(src), 20, 24);
    const auto chainOf = painted_chain(want);
    ASSERT_GT(want.chain.size(), 20u);
    // Black on white, 1-bit.
    {
        Bitmap bmp = make_bitmap(kBgr24, src);
        ASSERT_EQ(Qx_ContourFilterBitmap(bmp.get(), 20, 24, 0, CONTOUR_LINES_BLACK), FX_SUCCESS);
        ASSERT_EQ(bmp->BitsPerPixel, 1);
        for (int y = 0; y < 34; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(KrnGetPixelColor(bmp.get(), y, x) & 0xFFFFFF,
                          chainOf[static_cast<size_t>(y * 40 + x)] >= 0 ? 0x000000u : 0xFFFFFFu)
                    << x << "," << y;
    }
    // Red, green, blue in turn on white; five gray levels on black.
    for (int32_t type : {CONTOUR_LINES_RGB, CONTOUR_LINES_GRAY}) {
        Bitmap bmp = make_bitmap(kBgr24, src);
        ASSERT_EQ(Qx_ContourFilterBitmap(bmp.get(), 20, 24, 0, type), FX_SUCCESS);
        ASSERT_EQ(bmp->BitsPerPixel, 8);
        static const COLORREF rgb[3] = {0x0000FF, 0x00FF00, 0xFF0000};
        for (int y = 0; y < 34; ++y)
            for (int x = 0; x < 40; ++x) {
                const int chain = chainOf[static_cast<size_t>(y * 40 + x)];
                COLORREF expected = type == CONTOUR_LINES_RGB ? 0xFFFFFFu : 0u;
                if (chain >= 0) {
                    // Five levels in turn: chain 0 gives 51, chain 4 gives 255 and chain 5 starts
                    // again at 51.
                    const uint32_t level = 51u * static_cast<uint32_t>(chain % 5 + 1);
                    expected = type == CONTOUR_LINES_RGB ? rgb[chain % 3] : level | level << 8 | level << 16;
                }
                ASSERT_EQ(KrnGetPixelColor(bmp.get(), y, x) & 0xFFFFFF, expected) << type << " " << x << "," << y;
            }
    }
}

// The segments are not compared with a reference; only their colours and a minimum of drawn pixels
// are checked. Red, green and blue each come in the levels 255, 230 and 205.
TEST_F(ContourTest, SegmentsUseTheNineColoursOnWhite) {
    const Grid src = shapes(48, 40, 1);
    // 0 and 255 are the ends of the accepted range; the entry checks refuse -1 and 256.
    for (int16_t deviation : {0, 2, 255}) {
        Bitmap bmp = make_bitmap(kGray8, src);
        ASSERT_EQ(Qx_ContourFilterBitmap(bmp.get(), 20, 24, deviation, CONTOUR_SEGMENTS), FX_SUCCESS);
        ASSERT_EQ(bmp->BitsPerPixel, 8);
        const std::vector<COLORREF> allowed = {0xFFFFFF, 0x0000FF, 0x0000E6, 0x0000CD, 0x00FF00,
                                               0x00E600, 0x00CD00, 0xFF0000, 0xE60000, 0xCD0000};
        int drawn = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 48; ++x) {
                const COLORREF c = KrnGetPixelColor(bmp.get(), y, x) & 0xFFFFFF;
                ASSERT_NE(std::find(allowed.begin(), allowed.end(), c), allowed.end()) << std::hex << c;
                drawn += c != 0xFFFFFF;
            }
        EXPECT_GT(drawn, 30) << deviation;
    }
}

TEST_F(ContourTest, NothingToTraceAndShortBitmaps) {
    // Height 4: no gradients; the edge image is black, the drawings leave the bitmap alone.
    const Grid low = random_grid_like(20, 4);
    {
        Bitmap bmp = make_bitmap(kBgr24, low);
        ASSERT_EQ(Qx_ContourFilterBitmap(bmp.get(), 1, 10, 0, CONTOUR_EDGES_GRAY), FX_SUCCESS);
        EXPECT_EQ(read_grid(bmp), Grid(20, 4, 1, 0));
    }
    for (int32_t type : {CONTOUR_LINES_BLACK, CONTOUR_LINES_RGB, CONTOUR_SEGMENTS}) {
        Bitmap bmp = make_bitmap(kBgr24, low);
        ASSERT_EQ(Qx_ContourFilterBitmap(bmp.get(), 1, 10, 0, type), FX_SUCCESS);
        // A finished drawing would have changed the depth to 1 or 8 bits, so 24 shows that the
        // bitmap was not replaced.
        EXPECT_EQ(bmp->BitsPerPixel, 24);
        EXPECT_EQ(read_grid(bmp), low) << type;
    }
    // A uniform picture has no edges.
    Bitmap flat = make_bitmap(kGray8, Grid(16, 16, 1, 90));
    ASSERT_EQ(Qx_ContourFilterBitmap(flat.get(), 1, 10, 0, CONTOUR_LINES_BLACK), FX_SUCCESS);
    EXPECT_EQ(read_grid(flat), Grid(16, 16, 1, 90));
}

TEST_F(ContourTest, RegionsAndOrientationsStay) {
    const Grid src = shapes(40, 34, 3);
    // With a region the drawing comes back only inside it, in the bitmap's own format.
    {
        Bitmap bmp = make_bitmap(kBgr24, src);
        const RECT shape{5, 4, 33, 30};
        ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &shape, DIS_REGION_SET), FX_SUCCESS);
        const PixelSet inside = region_pixels(bmp.get());
        ASSERT_EQ(Qx_ContourFilterBitmap(bmp.get(), 20, 24, 0, CONTOUR_LINES_BLACK), FX_SUCCESS);
        EXPECT_EQ(bmp->BitsPerPixel, 24);
        EXPECT_NE(DisHasRegion(bmp.get()), 0);
        // The reference sees the whole picture: the region limits where the drawing lands, not
        // which edges are found or how the chains run.
        const auto chainOf = painted_chain(edges_ref(gray_of(src), 20, 24));
        const Grid got = read_grid(bmp);
        for (int y = 0; y < 34; ++y)
            for (int x = 0; x < 40; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int want = !inside.contains(x, y)                        ? src.at(x, y, c)
                                     : chainOf[static_cast<size_t>(y * 40 + x)] >= 0 ? 0
                                                                                     : 255;
                    ASSERT_EQ(got.at(x, y, c), want) << x << "," << y;
                }
    }
    // The thin-edge image keeps the stored order of a bottom-up bitmap.
    {
        Bitmap bmp(40, 34, 24, COLOR_ORDER_BGR, ORIENTATION_BOTTOM_LEFT);
        write_grid(bmp, src);
        ASSERT_EQ(Qx_ContourFilterBitmap(bmp.get(), 20, 24, 0, CONTOUR_EDGES_GRAY), FX_SUCCESS);
        EXPECT_EQ(bmp->Orientation, ORIENTATION_BOTTOM_LEFT);
        // Thinning depends on the scan order, so a filter walking the rows the other way could
        // give a different image here.
        EXPECT_EQ(read_grid(bmp), edges_ref(gray_of(src), 20, 24).thin);
    }
}

TEST_F(ContourTest, ProgressStopsAndFailures) {
    const Grid src = shapes(30, 26, 3);
    {
        Bitmap bmp = make_bitmap(kBgr24, src);
        ProgressRecorder rec;
        rec.install();
        ASSERT_EQ(Qx_ContourFilterBitmap(bmp.get(), 20, 24, 0, CONTOUR_LINES_BLACK), FX_SUCCESS);
        ProgressRecorder::remove();
        ASSERT_FALSE(rec.percents.empty());
        EXPECT_EQ(rec.percents.front(), 1);
        EXPECT_EQ(rec.percents.back(), 100);
        EXPECT_NE(std::find(rec.percents.begin(), rec.percents.end(), 91), rec.percents.end())
            << "the conversion reports beyond 90";
    }
    for (int32_t stopAt : {1, 5, 20}) {
        Bitmap bmp = make_bitmap(kBgr24, src);
        ProgressRecorder rec;
        rec.stop_at = stopAt;
        // The callback's value must come back as the result, and at none of these stops may the
        // bitmap count as changed.
        rec.stop_value = 3;
        rec.install();
        EXPECT_EQ(Qx_ContourFilterBitmap(bmp.get(), 20, 24, 0, CONTOUR_LINES_RGB), 3) << stopAt;
        ProgressRecorder::remove();
        EXPECT_EQ(KrnBitmapChangedCount(bmp.get()), 0);
    }
    // Every failing allocation gives -1, the device context's included, and
    // leaves nothing behind.
    for (int32_t type : {CONTOUR_EDGES_GRAY, CONTOUR_LINES_BLACK, CONTOUR_LINES_GRAY, CONTOUR_SEGMENTS}) {
        SCOPED_TRACE(type);
        std::unique_ptr<Bitmap> bmp;
        // bmp is empty until the second function builds it, and a successful call changes the
        // bitmap's format, so the sweep depends on that function for a fresh source.
        const int64_t made = qx::test::sweep_allocation_failures(
            [&] { return Qx_ContourFilterBitmap(bmp->get(), 20, 24, 1, type); }, FX_ERR_NO_MEMORY,
            [&] { bmp = std::make_unique<Bitmap>(make_bitmap(kBgr24, src)); });
        // A sweep that met no allocation would prove nothing, hence the lower bound.
        EXPECT_GT(made, 6);
    }
}

}  // namespace
