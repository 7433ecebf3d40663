// Holes of a bitmap's region: the parts of the outside that the region
// encloses, found by flooding the outside from a frame around its bounds.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core_access.h"
#include "operation_checks.h"
#include "qx/utilities.h"

namespace {

constexpr const char* kModule = "platform/utilities/holes";

using qx::utl::Block;

int32_t holes_removal(BitmapDescriptor* bitmap) {
    const auto region = qx::core::bitmap_region(bitmap);
    if (!region || region->empty()) return FX_ERR_NO_REGION;
    const RECT b = region->bounds();
    // The bounds widened by one pixel: the frame is outside the region and
    // reaches everything outside the bounds.
    const int64_t w = int64_t{b.right} - b.left + 2, h = int64_t{b.bottom} - b.top + 2;
    Block<uint8_t> mask(kModule, __LINE__);
    Block<int64_t> stack(kModule, __LINE__);
    if (!mask.allocate(w * h, true) || !stack.allocate(w * h)) return FX_ERR_NO_MEMORY;
    constexpr uint8_t kInside = 1, kOutside = 2;
    for (const qx::region::Band& band : region->bands())
        for (int32_t y = band.y0; y < band.y1; ++y)
            for (const qx::region::Span& s : band.spans)
                std::fill(mask.get() + (int64_t{y} - b.top + 1) * w + (s.x0 - b.left + 1),
                          mask.get() + (int64_t{y} - b.top + 1) * w + (s.x1 - b.left + 1), kInside);
    int64_t top = 0;
    mask[0] = kOutside;
    stack[top++] = 0;
    while (top > 0) {
        const int64_t i = stack[--top];
        const int64_t x = i % w, y = i / w;
        auto visit = [&](int64_t j) {
            if (mask[j] == 0) {
                mask[j] = kOutside;
                stack[top++] = j;
            }
        };
        if (x > 0) visit(i - 1);
        if (x + 1 < w) visit(i + 1);
        if (y > 0) visit(i - w);
        if (y + 1 < h) visit(i + w);
    }
    stack.reset();
    // The region becomes everything the flood did not reach.
    qx::region::Builder builder;
    std::vector<qx::region::Span> spans;
    for (int64_t y = 1; y + 1 < h; ++y) {
        spans.clear();
        const uint8_t* row = mask.get() + y * w;
        for (int64_t x = 1; x + 1 < w;) {
            while (x + 1 < w && row[x] == kOutside) ++x;
            if (x + 1 >= w) break;
            const int64_t start = x;
            while (x + 1 < w && row[x] != kOutside) ++x;
            spans.push_back({static_cast<int32_t>(start - 1 + b.left), static_cast<int32_t>(x - 1 + b.left)});
        }
        builder.add_row(static_cast<int32_t>(y - 1 + b.top), spans);
    }
    if (!qx::core::set_bitmap_region(bitmap, builder.finish())) return FX_ERR_NO_BITMAP;
    return FX_SUCCESS;
}

}  // namespace

QX_API int32_t UtlHolesRemoval(BitmapDescriptor* bitmap) {
    return qx::utl::operation_boundary([&]() -> int32_t {
        if (const int32_t r = qx::utl::check_bitmap(bitmap); r != FX_SUCCESS) return r;
        return holes_removal(bitmap);
    });
}
