// Pictures of the command-line tool: bitmaps owned by RAII, read and
// written through the codecs sibling loaded at run time.
#pragma once

#include <cstdint>
#include <string>

#include "qx/codecs.h"

namespace qx::cli {

// An owned bitmap, released with the object.
class Picture {
public:
    Picture();
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    BitmapDescriptor* get() { return &d_; }

private:
    BitmapDescriptor d_;
};

// UTF-8 to UTF-16; false for text that is not UTF-8.
bool to_utf16(const std::string& utf8, std::u16string* out);

// The codecs sibling, loaded for the lifetime of the object.
class Codecs {
public:
    Codecs();
    ~Codecs();
    Codecs(const Codecs&) = delete;
    Codecs& operator=(const Codecs&) = delete;
    bool loaded() const { return load_ != nullptr && save_ != nullptr; }

    // Colour pictures come as B,G,R; gray and 16-bit kinds keep their depth.
    int32_t load(const std::u16string& path, Picture& picture, bool* dropped_alpha) const;
    int32_t save(const std::u16string& path, Picture& picture) const;

private:
    HMODULE module_ = nullptr;
    QxLoadBitmapFn load_ = nullptr;
    QxSaveBitmapFn save_ = nullptr;
};

// The meaning of a result code in a few words.
std::string describe_code(int32_t code);

}  // namespace qx::cli
