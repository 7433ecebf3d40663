// Test side of the hidden-message format: an encoder written from the format
// description alone (it builds streams with any header, hostile ones too),
// direct access to the low bits of stored samples, and scratch folders.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "qx/effects.h"
#include "qx_test_support.h"

namespace msgtest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

inline std::string narrow(const char16_t* s) {
    std::string out;
    for (; s != nullptr && *s != 0; ++s) out.push_back(static_cast<char>(*s));
    return out;
}

inline Bytes utf16z(const std::u16string& s) {
    Bytes b;
    for (char16_t c : s) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

// Header fields and parts of a stream, each settable to anything.
struct StreamSpec {
    int32_t m = -1;  // -1: the size of `body`
    bool m_given = false;
    uint8_t kind = 1;
    uint8_t marker = 0xFF;
    Bytes password;  // stored password part
    Bytes name;      // stored name part
    Bytes body;
    int n_override = -1, p_override = -1;
};

inline Bytes build_stream(const StreamSpec& s) {
    const int32_t m = s.m_given ? s.m : static_cast<int32_t>(s.body.size());
    const uint32_t um = static_cast<uint32_t>(m);
    Bytes out = {static_cast<uint8_t>(um), static_cast<uint8_t>(um >> 8), static_cast<uint8_t>(um >> 16),
                 static_cast<uint8_t>(um >> 24), s.kind, s.marker,
                 static_cast<uint8_t>(s.n_override >= 0 ? s.n_override : static_cast<int>(s.name.size())),
                 static_cast<uint8_t>(s.p_override >= 0 ? s.p_override : static_cast<int>(s.password.size()))};
    out.insert(out.end(), s.password.begin(), s.password.end());
    out.insert(out.end(), s.name.begin(), s.name.end());
    out.insert(out.end(), s.body.begin(), s.body.end());
    return out;
}

// Adds byte (j mod L) of the key's UTF-16LE form to byte j.
inline void scramble(Bytes& stream, const std::u16string& key) {
    const Bytes k = utf16z(key);
    for (size_t j = 0; j < stream.size(); ++j) stream[j] = static_cast<uint8_t>(stream[j] + k[j % key.size()]);
}

inline std::vector<uint16_t> codewords(const Bytes& stream) {
    std::vector<int> bits;
    for (uint8_t b : stream)
        for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1);
    while (bits.size() % 9 != 0) bits.push_back(0);
    std::vector<uint16_t> words;
    for (size_t g = 0; g < bits.size(); g += 9) {
        int nibbles[3];
        for (int k = 0; k < 3; ++k) {
            const int a = bits[g + 3 * k], b = bits[g + 3 * k + 1], c = bits[g + 3 * k + 2];
            nibbles[k] = a << 3 | b << 2 | c << 1 | (a ^ b ^ c);
        }
        words.push_back(static_cast<uint16_t>(nibbles[0] << 12 | nibbles[1] << 8 | nibbles[2] << 4 |
                                              (nibbles[0] ^ nibbles[1] ^ nibbles[2])));
    }
    return words;
}

inline int depth_class_of(const BitmapDescriptor* b) { return b->BitsPerPixel == 16 || b->BitsPerPixel == 48 ? 2 : 1; }

// Stored sample bytes from the start position on, row after row (no padding).
struct SampleWalker {
    qx::test::Bitmap& bmp;
    POINT start;
    std::vector<std::pair<int32_t, int32_t>> positions() const {  // (row, byte offset) of each sample byte
        std::vector<std::pair<int32_t, int32_t>> out;
        const int32_t pixelBytes = bmp->BitsPerPixel / 8;
        for (int32_t y = start.y; y < bmp->Height; ++y)
            for (int32_t x = (y == start.y ? start.x : 0) * pixelBytes; x < bmp->Width * pixelBytes; ++x)
                out.emplace_back(y, x);
        return out;
    }
};

// Writes codewords into the low bits of the stored samples, as a foreign
// writer of the format would.
inline void plant(qx::test::Bitmap& bmp, POINT start, const std::vector<uint16_t>& words) {
    const auto pos = SampleWalker{bmp, start}.positions();
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < bmp->Height; ++y) rows.push_back(bmp.row(y));
    const bool wide = depth_class_of(bmp.get()) == 2;
    size_t p = 0;
    for (uint16_t w : words) {
        if (wide) {
            for (int s = 0; s < 4; ++s, p += 2) {
                auto [y, x] = pos.at(p);
                rows[y][x] = static_cast<uint8_t>((rows[y][x] & 0xF0) | ((w >> (12 - 4 * s)) & 0xF));
            }
        } else {
            for (int s = 0; s < 16; ++s, ++p) {
                auto [y, x] = pos.at(p);
                rows[y][x] = static_cast<uint8_t>((rows[y][x] & 0xFE) | ((w >> (15 - s)) & 1));
            }
        }
    }
    for (int32_t y = 0; y < bmp->Height; ++y) bmp.set_row(y, rows[y]);
}

// Reads `count` codewords back from the low bits.
inline std::vector<uint16_t> lift(qx::test::Bitmap& bmp, POINT start, size_t count) {
    const auto pos = SampleWalker{bmp, start}.positions();
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < bmp->Height; ++y) rows.push_back(bmp.row(y));
    const bool wide = depth_class_of(bmp.get()) == 2;
    std::vector<uint16_t> words;
    size_t p = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t w = 0;
        if (wide) {
            for (int s = 0; s < 4; ++s, p += 2) w = w << 4 | (rows[pos.at(p).first][pos.at(p).second] & 0xF);
        } else {
            for (int s = 0; s < 16; ++s, ++p) w = w << 1 | (rows[pos.at(p).first][pos.at(p).second] & 1);
        }
        words.push_back(static_cast<uint16_t>(w));
    }
    return words;
}

// R of the format: bytes a stream of E bytes needs.
inline int64_t required_bytes(int64_t e, int depthClass) { return 16 * (8 * e / 9 + 1) / depthClass; }

// A fresh, empty folder under the build tree, removed afterwards.
class ScratchFolder {
public:
    // Stored file names are limited to 126 characters, so the folder must not
    // depend on where the build tree lives: a short name in the system's
    // temporary folder, distinct per case and per process.
    explicit ScratchFolder(const std::string& name)
        : path_(fs::temp_directory_path() /
                ("qxm-" + std::to_string(std::hash<std::string>{}(std::string(QX_TEST_SCRATCH_DIR) + name) % 1000000007u) +
                 "-" + std::to_string(::getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::u16string u16path() const { return u16(path_.string()); }

private:
    fs::path path_;
};

// Every entry below a folder, as relative paths.
inline std::set<std::string> snapshot(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
    return out;
}

inline Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_all(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Releases what a successful extraction handed over.
inline void release_outputs(MessageOptions& o) {
    if (o.Message != nullptr) KrnGlobalFree(o.Message, __LINE__, "test");
    if (o.FileName != nullptr) KrnGlobalFree(o.FileName, __LINE__, "test");
    o.Message = nullptr;
    o.FileName = nullptr;
}

inline MessageOptions options() {
    MessageOptions o{};
    o.StructSize = QX_MESSAGE_OPTIONS_STRUCT_SIZE;
    return o;
}

}  // namespace msgtest
