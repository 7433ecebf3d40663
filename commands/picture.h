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
    // `info` is filled (its profile the caller's to release).
    int32_t load(const std::u16string& path, Picture& picture, QxPictureInfo* info) const;
    int32_t save(const std::u16string& path, const Picture& picture, const SaveOptions& options,
                 QxPictureInfo* info) const;
    void release(QxPictureInfo* info) const { release_(info); }

private:
    HMODULE module_ = nullptr;
    QxLoadBitmapExFn load_ = nullptr;
    QxSaveBitmapWithOptionsFn save_ = nullptr;
    QxReleasePictureInfoFn release_ = nullptr;
};

// The line for a module that is not there.
std::string codecs_missing_message();

}  // namespace qx
