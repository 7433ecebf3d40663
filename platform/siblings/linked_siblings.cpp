// The siblings of a build without run-time loaded modules (WebAssembly):
// both are linked into the program, and the core's module loader finds their
// entry points here under the file and symbol names callers ask for. Every
// export of their headers is listed (a test compares this file with them).
#include "linked_modules.h"
#include "qx/codecs.h"
#include "qx/gradient.h"

namespace qx::core {
namespace {

const LinkedSymbol kCodecs[] = {
    {QX_LOAD_BITMAP_NAME, reinterpret_cast<void*>(&Qx_LoadBitmap)},
    {QX_SAVE_BITMAP_NAME, reinterpret_cast<void*>(&Qx_SaveBitmap)},
    {QX_LOAD_BITMAP_EX_NAME, reinterpret_cast<void*>(&Qx_LoadBitmapEx)},
    {QX_SAVE_BITMAP_EX_NAME, reinterpret_cast<void*>(&Qx_SaveBitmapEx)},
    {QX_SAVE_BITMAP_WITH_OPTIONS_NAME, reinterpret_cast<void*>(&Qx_SaveBitmapWithOptions)},
    {QX_SET_PIXEL_LIMIT_NAME, reinterpret_cast<void*>(&Qx_SetPixelLimit)},
    {QX_RELEASE_PICTURE_INFO_NAME, reinterpret_cast<void*>(&Qx_ReleasePictureInfo)},
    {nullptr, nullptr},
};

const LinkedSymbol kGradient[] = {
    {QX_GRADIENT_FILL_RECT_NAME, reinterpret_cast<void*>(&Qx_EfxGradientFillRect)},
    {nullptr, nullptr},
};

const LinkedModule kModules[] = {
    {"QXFIL15U.DLL", kCodecs},
    {"QXEFX15U.DLL", kGradient},
    {nullptr, nullptr},
};

}  // namespace

const LinkedModule* linked_modules() { return kModules; }

}  // namespace qx::core
