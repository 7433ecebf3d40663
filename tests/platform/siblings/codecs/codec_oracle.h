// Independent PNG and JPEG access for the codec and CLI tests: files
// written and read with libpng/libjpeg directly, and the codecs sibling
// loaded the way its callers load it.
#pragma once

#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qx/codecs.h"

namespace qx::test {

// The raw content of a PNG file, without any transformation: rows as
// stored (16-bit samples big-endian, packed low depths).
struct PngFile {
    uint32_t width = 0, height = 0;
    int depth = 0, color_type = 0;
    std::vector<std::vector<uint8_t>> rows;
};

inline bool read_png_file(const std::string& path, PngFile* out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    out->depth = png_get_bit_depth(png, info);
    out->color_type = png_get_color_type(png, info);
    const size_t bytes = png_get_rowbytes(png, info);
    png_bytepp rows = png_get_rows(png, info);
    out->rows.clear();
    for (uint32_t y = 0; y < out->height; ++y) out->rows.emplace_back(rows[y], rows[y] + bytes);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

struct PngSpec {
    uint32_t width, height;
    int depth, color_type;
    bool interlaced = false;
    std::vector<png_color> palette = {};
    std::vector<uint8_t> trns = {};  // palette alpha entries
};

// rows as PNG stores them.
inline void write_png_file(const std::string& path, const PngSpec& spec, const std::vector<std::vector<uint8_t>>& rows) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        FAIL() << "libpng could not write " << path;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, spec.width, spec.height, spec.depth, spec.color_type,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    if (!spec.trns.empty()) png_set_tRNS(png, info, spec.trns.data(), static_cast<int>(spec.trns.size()), nullptr);
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    for (const auto& r : rows) pointers.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

inline std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }  // ASCII names

// A fresh folder per test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("qx-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Every entry of the folder.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

// The codecs sibling, loaded through the core's module loader.
struct CodecModule {
    HMODULE module = nullptr;
    QxLoadBitmapFn load = nullptr;
    QxSaveBitmapFn save = nullptr;
    CodecModule() {
        module = KrnLoadLibrary(QX_CODECS_MODULE_NAME);
        if (!module) return;
        load = reinterpret_cast<QxLoadBitmapFn>(KrnGetProcAddress(module, QX_LOAD_BITMAP_NAME));
        save = reinterpret_cast<QxSaveBitmapFn>(KrnGetProcAddress(module, QX_SAVE_BITMAP_NAME));
    }
    ~CodecModule() {
        if (module) KrnFreeLibrary(module);
    }
    int32_t load_file(const std::string& path, BitmapDescriptor* b, int32_t bpp = 0, int32_t order = COLOR_ORDER_BGR,
                      int32_t* dropped = nullptr) const {
        const std::u16string p = u16(path);
        return load(p.c_str(), b, QX_BITMAP_STRUCT_SIZE, bpp, order, dropped, nullptr);
    }
    int32_t save_file(const std::string& path, const BitmapDescriptor* b, int32_t format = QX_SAVE_BY_EXTENSION,
                      int32_t quality = 0) const {
        const std::u16string p = u16(path);
        return save(p.c_str(), b, QX_BITMAP_STRUCT_SIZE, format, quality);
    }
};

}  // namespace qx::test
