// Small bitmaps with hand-written stored rows and sample access through the
// row engine, shared by the utilities tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qx/utilities.h"
#include "qx_test_support.h"

namespace qx::test {

// Builds small bitmaps from literal row bytes and turns row engine buffers into plain numbers and
// back, so that tests can compare vectors of values. make_bitmap makes a Bitmap from a Format and
// its rows; an Engine opened on one reads a row into a byte buffer, which unpack widens to 32-bit
// values, and pack builds such a buffer from values. The engine's sample depth decides in both
// directions whether a sample takes one byte or two.
struct Format {
    const char* name;
    int32_t bits;
    int32_t order;
    std::vector<COLORREF> palette;  // empty: the core's default
};

// A bitmap whose stored rows start with the given bytes (the rest is 0).
inline Bitmap make_bitmap(const Format& f, int32_t width, const std::vector<std::vector<uint8_t>>& rows) {
    Bitmap b(width, static_cast<int32_t>(rows.size()), f.bits, f.order, 1,
             f.palette.empty() ? nullptr : f.palette.data());
    for (size_t y = 0; y < rows.size(); ++y) {
        // Sized to the full stride, so a short row is padded with zeros and a longer one is cut: 3
        // bytes given for a stride of 8 leave 5 zeros.
        std::vector<uint8_t> r(static_cast<size_t>(b->BytesPerLine), 0);
        std::memcpy(r.data(), rows[y].data(), std::min(r.size(), rows[y].size()));
        b.set_row(static_cast<int32_t>(y), r);
    }
    return b;
}

// A row engine freed at the end of the scope.
class Engine {
public:
    Engine() = default;
    // The result is kept, not asserted, so a test can also open an engine that should be refused.
    Engine(BitmapDescriptor* bitmap, int32_t flags) { result_ = UtlRowOpen(bitmap, &e_, flags); }
    // A copy would free the same handle twice.
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() { UtlRowFree(e_); }
    int32_t result() const { return result_; }
    HROWENGINE get() const { return e_; }
    int32_t bits() const { return UtlRowSampleBits(e_); }
    int32_t channels() const { return UtlRowChannels(e_); }
    int32_t samples_per_row(int32_t width) const { return width * channels(); }

    // Samples of one row as unsigned values.
    std::vector<uint32_t> read(int32_t row, int32_t width, int32_t* result = nullptr) const {
        std::vector<uint8_t> buffer(static_cast<size_t>(UtlRowBytes(e_)) + 8 * 3, 0);
        const int32_t r = UtlRowRead(e_, buffer.data(), row, 0, 0);
        // Passing `result` hands the check to the caller; without it any code but 1 fails the
        // test.
        if (result) *result = r;
        else EXPECT_EQ(r, 1);
        return unpack(buffer.data(), samples_per_row(width));
    }
    // All rows, concatenated.
    std::vector<uint32_t> read_all(int32_t width, int32_t height) const {
        std::vector<uint32_t> all;
        for (int32_t y = 0; y < height; ++y) {
            auto r = read(y, width);
            all.insert(all.end(), r.begin(), r.end());
        }
        return all;
    }
    // The inverse of unpack. Values are cut to the sample size, so 300 becomes 44 at 8 bits, and
    // nothing checks that `samples` fits the buffer.
    std::vector<uint8_t> pack(const std::vector<uint32_t>& samples) const {
        std::vector<uint8_t> bytes(static_cast<size_t>(UtlRowBytes(e_)) + 8 * 3, 0);
        for (size_t i = 0; i < samples.size(); ++i) {
            if (bits() == 8) {
                bytes[i] = static_cast<uint8_t>(samples[i]);
            } else {
                const uint16_t v = static_cast<uint16_t>(samples[i]);
                std::memcpy(bytes.data() + 2 * i, &v, 2);
            }
        }
        return bytes;
    }
    std::vector<uint32_t> unpack(const uint8_t* bytes, int32_t count) const {
        std::vector<uint32_t> out(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            if (bits() == 8) {
                out[static_cast<size_t>(i)] = bytes[i];
            } else {
                uint16_t v;
                std::memcpy(&v, bytes + 2 * i, 2);
                out[static_cast<size_t>(i)] = v;
            }
        }
        return out;
    }

private:
    HROWENGINE e_ = nullptr;
    int32_t result_ = 0;
};

// `level` must stay within 0..255, since higher bits would spill into the next channel; 0x40 gives
// 0x404040.
inline std::vector<COLORREF> gray_palette(int32_t entries, uint32_t (*level)(uint32_t)) {
    std::vector<COLORREF> p(static_cast<size_t>(entries));
    for (int32_t i = 0; i < entries; ++i) {
        const uint32_t v = level(static_cast<uint32_t>(i));
        p[static_cast<size_t>(i)] = v | (v << 8) | (v << 16);
    }
    return p;
}

}  // namespace qx::test
