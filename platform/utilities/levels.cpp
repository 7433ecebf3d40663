// Number of sample levels a bitmap can hold, as thresholds and level
// arguments of the effects count them.
#include "qx/utilities.h"

QX_API int32_t UtlLevelCount(const BitmapDescriptor* bitmap) {
    if (bitmap == nullptr) return 256;
    const int32_t bits = bitmap->BitsPerPixel;
    if (bits == 48 || bits == 64) return 65536;
    if ((bits == 12 || bits == 16) && KrnGrayKind(bitmap) != 0) return bits == 12 ? 4096 : 65536;
    return 256;
}
