// The spatial-filter fixture: a small picture in tests/fixtures filtered by a
// fixed kernel, compared with the output the Linux build wrote. The same
// code runs against the linked libraries and, on Windows, against entry
// points resolved from the DLLs at run time, so both builds must agree to
// the pixel.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qx/effects.h"

namespace qx::test {

// The entry points the fixture needs, with the exact types (and calling
// convention) of their declarations.
struct FixtureApi {
    decltype(&KrnCreateBitmap) create = nullptr;
    decltype(&KrnPutRow) put_row = nullptr;
    decltype(&KrnGetRow) get_row = nullptr;
    decltype(&KrnFreeBitmap) free_bitmap = nullptr;
    decltype(&KrnGetOutstanding) outstanding = nullptr;
    decltype(&Qx_SpatialFilterBitmap) spatial_filter = nullptr;
};

// An 8-bit binary PPM (P6): width x height RGB triples, top row first.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;
    bool operator==(const Picture&) const = default;
};

inline bool read_ppm(const std::string& path, Picture* out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int32_t maxval = 0;
    if (!(in >> magic >> out->width >> out->height >> maxval) || magic != "P6" || maxval != 255) return false;
    in.get();  // the single white space after the header
    out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
    in.read(reinterpret_cast<char*>(out->rgb.data()), static_cast<std::streamsize>(out->rgb.size()));
    return in.gcount() == static_cast<std::streamsize>(out->rgb.size()) && in.peek() == EOF;
}

inline bool write_ppm(const std::string& path, const Picture& p) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << p.width << ' ' << p.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
    return static_cast<bool>(out);
}

// The kernel of the fixture: negative sums truncate toward zero, the bias
// lifts them, and the centre weight drives bright pixels into the clamp.
inline constexpr int32_t kFixtureKernel[9] = {-1, -2, -1, 0, 9, -2, 1, 0, -1};
inline constexpr int32_t kFixtureDivisor = 3;
inline constexpr int32_t kFixtureBias = 20;

// Filters `input` through `api`; false with `why` set when a step fails.
inline bool run_fixture_filter(const FixtureApi& api, const Picture& input, Picture* output, std::string* why) {
    BitmapDescriptor d;
    std::memset(&d, 0, sizeof d);
    int32_t r = api.create(&d, QX_BITMAP_STRUCT_SIZE, MEMORY_DEFAULT, input.width, input.height, 24,
                           COLOR_ORDER_RGB, nullptr, ORIENTATION_TOP_LEFT, nullptr, 0);
    if (r != FX_SUCCESS) return *why = "KrnCreateBitmap " + std::to_string(r), false;
    std::vector<uint8_t> row(static_cast<size_t>(d.BytesPerLine), 0);
    const size_t used = static_cast<size_t>(input.width) * 3;
    bool ok = true;
    for (int32_t y = 0; ok && y < input.height; ++y) {
        std::memcpy(row.data(), input.rgb.data() + y * used, used);
        ok = api.put_row(&d, row.data(), y, d.BytesPerLine) == d.BytesPerLine;
    }
    if (!ok) *why = "KrnPutRow";
    // The record as a caller lays it out: the 16-byte head, then the 9 taps.
    alignas(SpatialFilter) int32_t filter[4 + 9] = {QX_SPATIAL_FILTER_STRUCT_SIZE, kFixtureDivisor, kFixtureBias, 3};
    std::memcpy(filter + 4, kFixtureKernel, sizeof kFixtureKernel);
    static_assert(sizeof filter == QX_SPATIAL_FILTER_BYTES(3));
    if (ok && (r = api.spatial_filter(&d, reinterpret_cast<const SpatialFilter*>(filter))) != FX_SUCCESS) {
        *why = "Qx_SpatialFilterBitmap " + std::to_string(r);
        ok = false;
    }
    output->width = input.width;
    output->height = input.height;
    output->rgb.assign(input.rgb.size(), 0);
    for (int32_t y = 0; ok && y < input.height; ++y) {
        ok = api.get_row(&d, row.data(), y, d.BytesPerLine) == d.BytesPerLine;
        std::memcpy(output->rgb.data() + y * used, row.data(), used);
        if (!ok) *why = "KrnGetRow";
    }
    api.free_bitmap(&d);
    return ok;
}

inline std::string fixture_path(const char* name) { return std::string(QX_FIXTURES_DIR) + "/" + name; }

}  // namespace qx::test
