/*
 * Holds the bitmap a command works on, turns UTF-8 file names into UTF-16, reads and writes files
 * through a codecs module found at run time, and puts result codes into words. Callers check
 * loaded() first, because load() and save() call through the module's function pointers without
 * testing them. A path goes through to_utf16, load() fills a Picture, and save() writes one out.
 * Both hand the module's code back unchanged, ready for describe_code.
 */
#include "picture.h"

#include <cstring>

namespace qx::cli {

Picture::Picture() {
    // Clears Flags too, so a Picture that was never loaded frees nothing in its destructor.
    std::memset(&d_, 0, sizeof d_);
    // Has to follow the memset, which would wipe it.
    d_.StructSize = QX_BITMAP_STRUCT_SIZE;
}

Picture::~Picture() {
    if (d_.Flags & BITMAP_ALLOCATED) KrnFreeBitmap(&d_);
}

// On false, out may already hold the characters decoded before the bad one, so use it only after
// true.
bool to_utf16(const std::string& utf8, std::u16string* out) {
    out->clear();
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = s[i];
        size_t extra;
        uint32_t least;
        if (c < 0x80) {
            extra = 0, least = 0;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, least = 0x80, c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, least = 0x800, c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, least = 0x10000, c &= 0x07;
        } else {
            return false;
        }
        // For C3 A9 at i = 0, extra is 1 and n is 2, which passes; C3 alone has n = 1 and is
        // refused before s[1] is read.
        if (i + extra >= n) return false;  // cut short
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the Unicode range: C0 80 decodes to
        // 0, below its least of 0x80.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c == 0) return false;  // the name would end there
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: the top ten bits, 0x3D, give D83D and the low ten,
            // 0x200, give DE00.
            out->push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(c));
        }
        i += extra + 1;
    }
    return true;
}

Codecs::Codecs() {
    module_ = KrnLoadLibrary(QX_CODECS_MODULE_NAME);
    // Leaves both pointers null, so loaded() reports false.
    if (!module_) return;
    load_ = reinterpret_cast<QxLoadBitmapFn>(KrnGetProcAddress(module_, QX_LOAD_BITMAP_NAME));
    save_ = reinterpret_cast<QxSaveBitmapFn>(KrnGetProcAddress(module_, QX_SAVE_BITMAP_NAME));
}

Codecs::~Codecs() {
    if (module_) KrnFreeLibrary(module_);
}

int32_t Codecs::load(const std::u16string& path, Picture& picture, bool* dropped_alpha) const {
    int32_t dropped = 0;
    // The flag is copied out whatever the result, so it is set even when loading fails.
    const int32_t r = load_(path.c_str(), picture.get(), QX_BITMAP_STRUCT_SIZE, 0, COLOR_ORDER_BGR, &dropped, nullptr);
    *dropped_alpha = dropped != 0;
    return r;
}

int32_t Codecs::save(const std::u16string& path, Picture& picture) const {
    return save_(path.c_str(), picture.get(), QX_BITMAP_STRUCT_SIZE, QX_SAVE_BY_EXTENSION, 0);
}

std::string describe_code(int32_t code) {
    switch (code) {
        case FX_NOTHING_TO_DO: return "nothing to do";
        case FX_ERR_NO_MEMORY: return "out of memory";
        case FX_ERR_NO_BITMAP: return "no picture";
        case FX_ERR_FILE_WRITE: return "writing failed";
        case FX_ERR_FILE_READ: return "reading failed";
        case FX_ERR_NOT_FOUND: return "not found";
        case FX_ERR_OUT_OF_RANGE: return "a value is out of range";
        case FX_ERR_BITS_PER_PIXEL: return "this bit depth is not supported";
        case FX_ERR_INVALID_PARAMETER: return "invalid parameter";
        case FX_ERR_FILE_OPEN: return "cannot open the file";
        case FX_ERR_LIBRARY_LOAD: return "a module could not be loaded";
        case FX_ERR_NO_REGION: return "the picture has no region";
        case FX_ERR_EMPTY_REGION: return "the region is empty";
        case FX_ERR_TOO_FEW_TILES: return "too few tiles";
        case FX_ERR_STRUCT_SIZE: return "wrong structure size";
        case FX_ERR_NULL_ARGUMENT: return "a required argument is missing";
        case FX_ERR_MESSAGE_TOO_LARGE: return "the message does not fit in the picture";
        case FX_ERR_NO_MESSAGE: return "the picture holds no message";
        case FX_ERR_PASSWORD_MISMATCH: return "wrong password";
        case FX_ERR_SIGNED_NOT_SUPPORTED: return "signed samples are not supported";
        case FX_ERR_GRAY32_NOT_SUPPORTED: return "32-bit gray is not supported";
        case KRN_ERR_BAD_STORAGE: return "not a readable PNG or JPEG picture";
        case KRN_ERR_UNSUPPORTED_FORMAT: return "unsupported pixel format";
        case KRN_ERR_BAD_ROW: return "a row could not be read or written";
        default: return "failed";
    }
}

}  // namespace qx::cli
