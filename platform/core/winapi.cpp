// Small Windows-style services: rectangles, MulDiv and the classic C-runtime
// random generator (the effects rely on its exact sequence).
#include <algorithm>
#include <cstdint>
#include <limits>

#include "core_internal.h"

namespace {

// Limits a 64-bit result to the 32-bit range instead of letting it wrap.
int32_t saturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Each thread has its own sequence, which starts as if seeded with 1.
thread_local uint32_t t_randState = 1;

}  // namespace

QX_API int32_t SetRect(RECT* rect, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!rect) return 0;
    *rect = RECT{left, top, right, bottom};
    return 1;
}

// Null counts as empty, and so does a rectangle whose edges are swapped.
QX_API int32_t IsRectEmpty(const RECT* rect) {
    if (!rect) return 1;
    return rect->right <= rect->left || rect->bottom <= rect->top ? 1 : 0;
}

QX_API int32_t InflateRect(RECT* rect, int32_t dx, int32_t dy) {
    if (!rect) return 0;
    // Widened before the arithmetic so that edges near the limits saturate. Negative amounts
    // shrink, and can leave the edges crossed.
    rect->left = saturate(int64_t{rect->left} - dx);
    rect->right = saturate(int64_t{rect->right} + dx);
    rect->top = saturate(int64_t{rect->top} - dy);
    rect->bottom = saturate(int64_t{rect->bottom} + dy);
    return 1;
}

QX_API int32_t CopyRect(RECT* destination, const RECT* source) {
    if (!destination || !source) return 0;
    *destination = *source;
    return 1;
}

QX_API int32_t PtInRect(const RECT* rect, POINT point) {
    if (!rect) return 0;
    // Left and top edges belong to the rectangle, right and bottom do not, so adjoining rectangles
    // never share a point.
    return point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom ? 1 : 0;
}

QX_API int32_t IntersectRect(RECT* destination, const RECT* a, const RECT* b) {
    if (!destination || !a || !b) return 0;
    // Computed into a local first, so destination may be the same object as a or b.
    const RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
                 std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r) || IsRectEmpty(a) || IsRectEmpty(b)) {
        *destination = RECT{0, 0, 0, 0};
        return 0;
    }
    *destination = r;
    return 1;
}

// Returns a * b / c rounded to nearest, or -1 for a zero divisor or an overflow; -1 can also be a
// true result.
QX_API int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    const int64_t product = int64_t{a} * b;
    const bool negative = (product < 0) != (c < 0);
    const uint64_t p = product < 0 ? static_cast<uint64_t>(-(product + 1)) + 1 : static_cast<uint64_t>(product);
    const uint64_t d = c < 0 ? static_cast<uint64_t>(-int64_t{c}) : static_cast<uint64_t>(c);
    // Works on magnitudes: 5 * 1 / 2 gives (10 + 2) / 4 = 3, and -5 gives -3.
    const uint64_t q = (2 * p + d) / (2 * d);  // halves away from zero; 2p <= 2^63 cannot overflow
    if (negative) {
        // The negative side reaches one further, to 2^31.
        if (q > uint64_t{1} << 31) return -1;
        return static_cast<int32_t>(-static_cast<int64_t>(q));
    }
    if (q > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return -1;
    return static_cast<int32_t>(q);
}

QX_API int32_t KrnRand(void) {
    // Unsigned arithmetic wraps modulo 2^32 as the sequence needs. From state 1 the next state is
    // 2745024, and its upper half gives 41.
    t_randState = t_randState * 214013u + 2531011u;
    return static_cast<int32_t>((t_randState >> 16) & 0x7FFF);
}

QX_API void KrnSeedRand(uint32_t seed) { t_randState = seed; }
