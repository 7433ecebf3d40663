// Small helpers shared by the effects.
#include <cstring>

#include "pixel_format.h"
#include "qx/utilities.h"

QX_API void UtlRingToWindow(void* const* ring, void** window, int32_t count, int32_t centreSlot) {
    if (ring == nullptr || window == nullptr || count <= 0) return;
    const int64_t n = count;
    const int64_t start = static_cast<int64_t>(centreSlot) - n / 2;
    for (int64_t k = 0; k < n; ++k) {
        const int64_t slot = ((start + k) % n + n) % n;
        window[k] = ring[slot];
    }
}

namespace {

template <class T>
void put_samples(void* buffer, const T* samples, int32_t count) {
    std::memcpy(buffer, samples, sizeof(T) * static_cast<size_t>(count));
}

}  // namespace

// One sample: the gray level a fill of the colour stores (16-bit samples
// honour KRN_COLOR_GRAY16). Three samples: B, G, R; four: B, G, R and a
// fourth at its maximum. Other sample sizes and counts leave the buffer alone.
QX_API void UtlColorToSamples(void* buffer, COLORREF colour, int32_t sampleBits, int32_t samplesPerPixel) {
    if (buffer == nullptr || (sampleBits != 8 && sampleBits != 16)) return;
    if (samplesPerPixel != 1 && samplesPerPixel != 3 && samplesPerPixel != 4) return;
    const COLORREF rgb = colour & 0x00FFFFFFu;
    if (sampleBits == 8) {
        uint8_t s[4] = {qx::pixel::blue_of(rgb), qx::pixel::green_of(rgb), qx::pixel::red_of(rgb), 255};
        if (samplesPerPixel == 1) s[0] = qx::pixel::fill_gray8(rgb);
        put_samples(buffer, s, samplesPerPixel);
    } else {
        uint16_t s[4] = {qx::pixel::widen8(qx::pixel::blue_of(rgb)), qx::pixel::widen8(qx::pixel::green_of(rgb)),
                         qx::pixel::widen8(qx::pixel::red_of(rgb)), 65535};
        if (samplesPerPixel == 1) s[0] = qx::pixel::fill_gray16(colour);
        put_samples(buffer, s, samplesPerPixel);
    }
}

// Called on paths that return before any row is processed; nothing to do.
QX_API void UtlEarlyExit(void) {}
