// What travels with a picture besides its pixels, shared by both backends:
// the EXIF orientation, a JPEG's header segments and the ICC profile a JPEG
// carries in APP2 segments.
#include <algorithm>
#include <cstring>

#include "codec_internal.h"

namespace qx::codecs {
namespace {

uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

constexpr uint8_t kIccName[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
// The profile bytes one APP2 segment holds: the 16-bit length counts
// itself, the name and the two sequence bytes.
constexpr size_t kIccChunk = 65535 - 2 - sizeof kIccName - 2;

}  // namespace

// Returns 1, the upright default, whenever the header, the offset or the entry fails a check, so a
// caller can store the result without testing for an error.
int32_t exif_orientation(const uint8_t* tiff, size_t bytes) {
    if (bytes < 8) return 1;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? (uint32_t{tiff[at + 1]} << 8) | tiff[at] : (uint32_t{tiff[at]} << 8) | tiff[at + 1];
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? (u16(at + 2) << 16) | u16(at) : (u16(at) << 16) | u16(at + 2);
    };
    if (u16(2) != 42) return 1;
    const size_t ifd = u32(4);
    // The offset counts from the first TIFF byte and must leave room for the two-byte entry count.
    // bytes - 2 cannot wrap, since at least 8 bytes are present.
    if (ifd > bytes - 2) return 1;
    const size_t entries = u16(ifd);
    for (size_t i = 0; i < entries; ++i) {
        const size_t at = ifd + 2 + 12 * i;
        // Entries are 12 bytes after the count, so with the directory at 8, entry 1 starts at 22.
        // Testing bytes < 12 first keeps the subtraction from wrapping.
        if (bytes < 12 || at > bytes - 12) return 1;
        if (u16(at) != 0x0112) continue;
        // SHORT, one value, held in the entry itself.
        if (u16(at + 2) != 3 || u32(at + 4) != 1) return 1;
        const uint32_t value = u16(at + 8);
        return value >= 1 && value <= 8 ? static_cast<int32_t>(value) : 1;
    }
    return 1;
}

// Walks the segments after the two-byte start marker and stops at the first scan, the end marker
// or anything malformed. It reports no error: whatever was found by then is returned.
JpegHeader read_jpeg_header(const uint8_t* file, size_t n) {
    JpegHeader h;
    std::vector<std::vector<uint8_t>> chunks;
    size_t chunkCount = 0;
    bool iccBroken = false, sawExif = false;
    size_t pos = 2;
    for (;;) {
        if (pos >= n || file[pos] != 0xFF) break;
        while (pos < n && file[pos] == 0xFF) ++pos;
        if (pos >= n) break;
        const uint8_t marker = file[pos++];
        if (marker == 0xDA || marker == 0xD9) break;
        // These markers stand alone; reading a length after them would misplace every later
        // segment.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (n - pos < 2) break;
        const size_t length = be16(file + pos);
        if (length < 2 || n - pos < length) break;
        const uint8_t* data = file + pos + 2;
        const size_t bytes = length - 2;
        // Only the first Exif segment counts, even if its orientation turns out unusable.
        if (marker == 0xE1 && !sawExif && bytes >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
            sawExif = true;
            h.orientation = exif_orientation(data + 6, bytes - 6);
        } else if (marker == 0xE2 && bytes >= sizeof kIccName + 2 && std::memcmp(data, kIccName, sizeof kIccName) == 0) {
            const size_t seq = data[sizeof kIccName], count = data[sizeof kIccName + 1];
            // Sequence numbers run from 1 to count, and all segments must agree on count. This
            // keeps seq - 1 within chunks and makes the later resize calls harmless.
            if (count == 0 || seq == 0 || seq > count || (chunkCount != 0 && count != chunkCount)) {
                iccBroken = true;
            } else {
                chunkCount = count;
                chunks.resize(count);
                if (!chunks[seq - 1].empty()) iccBroken = true;
                chunks[seq - 1].assign(data + sizeof kIccName + 2, data + bytes);
            }
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
                   !h.frame && bytes >= 5) {
            h.frame = true;
            h.precision = data[0];
            h.height = static_cast<int32_t>(be16(data + 1));
            h.width = static_cast<int32_t>(be16(data + 3));
            h.arithmetic = marker >= 0xC9;
        }
        // The length includes its own two bytes, so this lands on the next marker.
        pos += length;
    }
    if (!iccBroken && chunkCount > 0) {
        for (const auto& c : chunks)
            if (c.empty()) return h;
        for (const auto& c : chunks) h.icc.insert(h.icc.end(), c.begin(), c.end());
    }
    return h;
}

std::vector<uint8_t> jpeg_icc_segments(const std::vector<uint8_t>& icc) {
    std::vector<uint8_t> out;
    // Rounds up: 70000 bytes give 2 segments, of 65519 and 4481 bytes. An empty profile gives 0,
    // and more than 255 cannot be numbered in one byte; both return nothing.
    const size_t count = (icc.size() + kIccChunk - 1) / kIccChunk;
    if (count == 0 || count > 255) return out;
    for (size_t seq = 1, at = 0; seq <= count; ++seq) {
        const size_t bytes = std::min(kIccChunk, icc.size() - at);
        const size_t length = 2 + sizeof kIccName + 2 + bytes;
        out.push_back(0xFF);
        out.push_back(0xE2);
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(length));
        out.insert(out.end(), kIccName, kIccName + sizeof kIccName);
        out.push_back(static_cast<uint8_t>(seq));
        out.push_back(static_cast<uint8_t>(count));
        out.insert(out.end(), icc.begin() + static_cast<ptrdiff_t>(at), icc.begin() + static_cast<ptrdiff_t>(at + bytes));
        at += bytes;
    }
    return out;
}

// Start with 0 and pass the previous result to continue: the inversions at both ends cancel, so a
// chunk's type and data can be summed in separate calls.
uint32_t crc32(uint32_t crc, const uint8_t* data, size_t bytes) {
    static const auto table = [] {
        struct Table {
            uint32_t v[256];
        } t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.v[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < bytes; ++i) crc = table.v[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace qx::codecs
