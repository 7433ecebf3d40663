/*
 * Embosses a bitmap made in memory and exits 0 on success.
 */
#include <qx/effects.h>
#include <cstdio>
#include <cstring>
int main() {
    BitmapDescriptor b; std::memset(&b, 0, sizeof b);
    if (KrnCreateBitmap(&b, 168, MEMORY_DEFAULT, 8, 8, 24, COLOR_ORDER_BGR, nullptr, 1, nullptr, 0) != 1) return 1;
    int r = Qx_EmbossBitmap(&b, 0, 500);
    // Freed before r is tested, so a failed emboss releases it too.
    KrnFreeBitmap(&b);
    std::printf("emboss %d\n", r);
    return r == 1 ? 0 : 1;
}
