// UTF-16 <-> UTF-8 for names on the library boundary (standard library only,
// so the operating-system files can use it without the toolkit headers).
#pragma once

#include <cstdint>
#include <string>

namespace qx::core {

// false on a lone surrogate. path: '\' becomes '/'.
inline bool utf16_to_utf8(const char16_t* text, std::string* out, bool path) {
    // On failure the output keeps what was converted before the bad unit.
    out->clear();
    for (const char16_t* p = text; *p; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // Reading one ahead stays inside the string: at worst it is the terminating zero,
            // which is no low surrogate and ends in failure.
            const uint32_t low = p[1];
            if (low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++p;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (path && c == u'\\') c = u'/';
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (c >> 18)));
            out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

// false on malformed UTF-8.
inline bool utf8_to_utf16(const std::string& text, std::u16string* out) {
    out->clear();
    // Unsigned bytes keep values from 0x80 up positive for the mask tests below.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    // The length rules here, so a zero byte inside the text is converted, whereas utf16_to_utf8
    // stops at the first zero.
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = s[i];
        size_t extra = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            c &= 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            c &= 0x07;
            extra = 3;
        } else {
            return false;
        }
        // Refuses a sequence cut off by the end: E2 82 alone has extra = 2 and n = 2, so the third
        // byte would lie outside.
        if (i + extra >= n && extra > 0) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        i += extra + 1;
        // Four-byte forms can exceed the Unicode range, and surrogates are not characters of their
        // own.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c >= 0x10000) {
            // The reverse of the pairing above: 0x1F600 leaves 0xF600, which splits into 0x3D and
            // 0x200, giving D83D DE00.
            c -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(c));
        }
    }
    return true;
}

}  // namespace qx::core
