// The codecs module and the text conversions the library's files share.
#pragma once

#include <cstdint>
#include <string>

#include "qx/codecs.h"
#include "qx/commands.hpp"

namespace qx {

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
    int32_t save(const std::u16string& path, const Picture& picture, int32_t quality) const;

private:
    HMODULE module_ = nullptr;
    QxLoadBitmapFn load_ = nullptr;
    QxSaveBitmapFn save_ = nullptr;
};

// The line for a module that is not there.
std::string codecs_missing_message();

}  // namespace qx
