// The stored format of hidden messages, in one place for the writer and the
// reader: header layout, the password scrambling, the 9-bit groups and their
// 16-bit codewords, and the placement of codeword bits in the samples.
// Pictures written by one build are read by others, so every rule here is a
// file-format rule: change nothing without a new format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qx/core.h"
#include "qx_message_default_password.h"

namespace qx::fx::message {

// ---- constants ----------------------------------------------------------------

inline constexpr char16_t kDefaultPassword[] = QX_DEFAULT_MESSAGE_PASSWORD;
inline constexpr int32_t kDefaultPasswordChars = static_cast<int32_t>(sizeof(kDefaultPassword) / 2) - 1;
static_assert(kDefaultPasswordChars == 29, "the default password has 29 characters");
// The default password is held in a field of this many characters.
inline constexpr int32_t kPasswordFieldChars = 100;

inline constexpr int32_t kHeaderBytes = 8;
// 8 codewords carry 72 data bits: the 8 header bytes and one more.
inline constexpr int32_t kHeaderCodewords = 8;
inline constexpr uint8_t kMarker = 0xFF;
inline constexpr uint8_t kKindText = 1;
inline constexpr uint8_t kKindFile = 2;
// The one-byte length fields hold 2 x (characters + 1) bytes.
inline constexpr int64_t kMaxStoredChars = 126;

// ---- header ---------------------------------------------------------------------

struct Header {
    int32_t message_bytes = 0;  // M
    uint8_t kind = 0;
    uint8_t marker = 0;
    uint8_t name_bytes = 0;      // N
    uint8_t password_bytes = 0;  // P
};

inline void write_header(const Header& h, uint8_t* out) {
    const uint32_t m = static_cast<uint32_t>(h.message_bytes);
    out[0] = static_cast<uint8_t>(m);
    out[1] = static_cast<uint8_t>(m >> 8);
    out[2] = static_cast<uint8_t>(m >> 16);
    out[3] = static_cast<uint8_t>(m >> 24);
    out[4] = h.kind;
    out[5] = h.marker;
    out[6] = h.name_bytes;
    out[7] = h.password_bytes;
}

inline Header read_header(const uint8_t* in) {
    Header h;
    const uint32_t m = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                       static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
    h.message_bytes = static_cast<int32_t>(m);
    h.kind = in[4];
    h.marker = in[5];
    h.name_bytes = in[6];
    h.password_bytes = in[7];
    return h;
}

// E: the stream length, in 64 bits (M may be anything in a hostile header).
inline int64_t stream_bytes(const Header& h) {
    return kHeaderBytes + int64_t{h.password_bytes} + int64_t{h.name_bytes} + int64_t{h.message_bytes};
}

// ---- strings ----------------------------------------------------------------------

// Characters before the terminating zero, counted in 64 bits.
inline int64_t string_chars(const char16_t* s) {
    int64_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// Stored bytes of a string with its zero: 2 x (characters + 1).
inline int64_t stored_string_bytes(int64_t chars) { return 2 * (chars + 1); }

inline void put_utf16le(const char16_t* s, int64_t units, uint8_t* out) {
    for (int64_t i = 0; i < units; ++i) {
        out[2 * i] = static_cast<uint8_t>(s[i]);
        out[2 * i + 1] = static_cast<uint8_t>(s[i] >> 8);
    }
}

inline char16_t get_utf16le(const uint8_t* in, int64_t unit) {
    return static_cast<char16_t>(in[2 * unit] | in[2 * unit + 1] << 8);
}

// Overwrites memory that held a password; the volatile stores are not removed
// by the optimiser even though the block is freed right after.
inline void wipe(void* block, int64_t bytes) {
    if (block == nullptr) return;
    volatile uint8_t* p = static_cast<volatile uint8_t*>(block);
    for (int64_t i = 0; i < bytes; ++i) p[i] = 0;
}

// ---- scrambling -------------------------------------------------------------------

// Byte j of the stream is shifted by byte (j mod L) of the password's
// UTF-16LE form, L being the password's number of characters (not bytes).
class Key {
public:
    Key(const char16_t* password, int32_t chars) : password_(password), chars_(chars) {}
    int32_t length() const { return chars_; }
    uint8_t at(int64_t j) const {
        const int64_t i = j % chars_;
        const char16_t unit = password_[i / 2];
        return static_cast<uint8_t>((i & 1) == 0 ? unit : unit >> 8);
    }

private:
    const char16_t* password_;
    int32_t chars_;  // at least 1
};

// `first` is the stream offset of data[0].
inline void scramble(uint8_t* data, int64_t count, const Key& key, int64_t first = 0) {
    for (int64_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(data[i] + key.at(first + i));
}

inline void unscramble(uint8_t* data, int64_t count, const Key& key, int64_t first = 0) {
    for (int64_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(data[i] - key.at(first + i));
}

// ---- codewords ----------------------------------------------------------------------

// G = ceil(8E / 9): codewords written.
inline int64_t group_count(int64_t streamBytes) { return (8 * streamBytes + 8) / 9; }
// floor(8E / 9) + 1: codewords the capacity counts and the reader reads (one
// more than written when 8E is a multiple of 9).
inline int64_t read_codeword_count(int64_t streamBytes) { return 8 * streamBytes / 9 + 1; }

// Nine data bits d0..d8 (d0 the most significant of `group`) as a codeword:
// three even-parity nibbles d0d1d2p, d3d4d5p, d6d7d8p and their column parity.
inline uint16_t encode_group(uint32_t group) {
    uint32_t word = 0;
    for (int n = 0; n < 3; ++n) {
        const uint32_t bits = (group >> (6 - 3 * n)) & 7u;
        const uint32_t parity = ((bits >> 2) ^ (bits >> 1) ^ bits) & 1u;
        word |= ((bits << 1) | parity) << (12 - 4 * n);
    }
    word |= ((word >> 12) ^ (word >> 8) ^ (word >> 4)) & 0xFu;
    return static_cast<uint16_t>(word);
}

// The nine data bits of a codeword (bits 15-13, 11-9, 7-5), parity ignored.
inline uint32_t decode_group(uint16_t word) {
    return (static_cast<uint32_t>(word >> 13) & 7u) << 6 | (static_cast<uint32_t>(word >> 9) & 7u) << 3 |
           (static_cast<uint32_t>(word >> 5) & 7u);
}

// The stream as G codewords: bits most significant first, the last group
// filled up with zero bits.
inline void encode_stream(const uint8_t* stream, int64_t streamBytes, uint16_t* words) {
    const int64_t groups = group_count(streamBytes);
    const int64_t bits = 8 * streamBytes;
    for (int64_t g = 0; g < groups; ++g) {
        uint32_t group = 0;
        for (int64_t b = 9 * g; b < 9 * g + 9; ++b) {
            const uint32_t bit = b < bits ? (stream[b / 8] >> (7 - b % 8)) & 1u : 0u;
            group = group << 1 | bit;
        }
        words[g] = encode_group(group);
    }
}

// Joins the data bits of codewords into bytes, most significant bit first;
// stops after `capacity` bytes.
class ByteAssembler {
public:
    ByteAssembler(uint8_t* out, int64_t capacity) : out_(out), capacity_(capacity) {}
    void push(uint16_t word) {
        const uint32_t group = decode_group(word);
        for (int b = 8; b >= 0; --b) {
            if (done_ >= capacity_) return;
            acc_ = static_cast<uint32_t>(acc_ << 1 | ((group >> b) & 1u));
            if (++bits_ == 8) {
                out_[done_++] = static_cast<uint8_t>(acc_);
                acc_ = 0;
                bits_ = 0;
            }
        }
    }
    int64_t bytes() const { return done_; }

private:
    uint8_t* out_;
    int64_t capacity_;
    int64_t done_ = 0;
    uint32_t acc_ = 0;
    int bits_ = 0;
};

// ---- depth classes and capacity --------------------------------------------------------

// 1: 8-bit samples carry one bit; 2: 16-bit samples carry four. 0: the
// bitmap carries no messages.
inline int32_t depth_class(const BitmapDescriptor* bitmap) {
    switch (bitmap->BitsPerPixel) {
        case 16: return bitmap->ColorOrder == COLOR_ORDER_GRAY ? 2 : 0;
        case 48: return 2;
        case 24: return 1;
        case 8: {
            const int32_t kind = KrnGrayKind(bitmap);
            return kind == 1 || kind == 2 ? 1 : 0;
        }
        default: return 0;
    }
}

// Stored bytes one codeword occupies: 16 one-byte samples or 4 two-byte ones.
inline int64_t codeword_bytes(int32_t depthClass) { return 16 / depthClass; }

// R: bytes the stream needs.
inline int64_t required_bytes(int64_t streamBytes, int32_t depthClass) {
    return 16 * read_codeword_count(streamBytes) / depthClass;
}

// A: bytes from the start position to the end of the bitmap.
inline int64_t available_bytes(const BitmapDescriptor* bitmap, POINT start) {
    return ((int64_t{bitmap->Height} - start.y) * bitmap->Width - start.x) * bitmap->BitsPerPixel / 8;
}

// Stored sample bytes of row `row` from the start position on: the first row
// begins at pixel x0, the others at pixel 0.
struct Segment {
    int64_t offset;  // byte offset in the stored row
    int64_t bytes;
};
inline Segment row_segment(const BitmapDescriptor* bitmap, POINT start, int32_t row) {
    const int64_t pixelBytes = bitmap->BitsPerPixel / 8;
    const int64_t x = row == start.y ? start.x : 0;
    return {x * pixelBytes, (int64_t{bitmap->Width} - x) * pixelBytes};
}

// ---- placement ----------------------------------------------------------------------------

// A sample type and how many codeword bits each of its samples carries.
template <class S>
struct Lane;
template <>
struct Lane<uint8_t> {
    static constexpr int bits = 1;
};
template <>
struct Lane<uint16_t> {
    static constexpr int bits = 4;
};

template <class S>
inline S load_sample(const uint8_t* p) {
    if constexpr (sizeof(S) == 1) return *p;
    else return static_cast<S>(p[0] | p[1] << 8);  // little-endian words
}

template <class S>
inline void store_sample(uint8_t* p, S v) {
    p[0] = static_cast<uint8_t>(v);
    if constexpr (sizeof(S) == 2) p[1] = static_cast<uint8_t>(v >> 8);
}

// Writes codeword bits into the samples of one stored-row segment. `first`
// is the index, counted from the start position, of the segment's first
// sample; sample t takes bits (15 - b t') .. (16 - b (t' + 1)) of codeword
// t / (16 / b), t' = t mod (16 / b), b the bits per sample. Samples past the
// last codeword, and every other bit, are left as they are.
template <class S>
void place_segment(uint8_t* bytes, int64_t samples, int64_t first, const uint16_t* words, int64_t wordCount) {
    constexpr int bits = Lane<S>::bits;
    constexpr int perWord = 16 / bits;
    constexpr uint32_t mask = (1u << bits) - 1u;
    const int64_t total = wordCount * perWord;
    for (int64_t i = 0; i < samples && first + i < total; ++i) {
        const int64_t t = first + i;
        const uint32_t word = words[t / perWord];
        const int s = static_cast<int>(t % perWord);
        const uint32_t value = (word >> (16 - bits * (s + 1))) & mask;
        uint8_t* p = bytes + i * static_cast<int64_t>(sizeof(S));
        store_sample<S>(p, static_cast<S>((load_sample<S>(p) & ~mask) | value));
    }
}

// Rebuilds codewords from consecutive stored samples, the inverse of
// place_segment.
template <class S>
class CodewordGatherer {
public:
    // Consumes samples until `wanted` codewords are complete; calls
    // sink(word) for each. Returns the samples consumed.
    template <class Sink>
    int64_t feed(const uint8_t* bytes, int64_t samples, int64_t wanted, Sink&& sink) {
        constexpr int bits = Lane<S>::bits;
        constexpr int perWord = 16 / bits;
        constexpr uint32_t mask = (1u << bits) - 1u;
        int64_t i = 0;
        for (; i < samples && words_ < wanted; ++i) {
            acc_ = (acc_ << bits | (load_sample<S>(bytes + i * static_cast<int64_t>(sizeof(S))) & mask)) & 0xFFFFu;
            if (++filled_ == perWord) {
                sink(static_cast<uint16_t>(acc_));
                ++words_;
                acc_ = 0;
                filled_ = 0;
            }
        }
        return i;
    }
    int64_t words() const { return words_; }

private:
    uint32_t acc_ = 0;
    int filled_ = 0;
    int64_t words_ = 0;
};

}  // namespace qx::fx::message
