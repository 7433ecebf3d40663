// Lightening and darkening of the pixels inside a bitmap's region, the
// building block of bevelled borders and shadows.
#include <cstdint>
#include <limits>

#include "operation_checks.h"
#include "qx/utilities.h"

namespace {

constexpr const char* kModule = "platform/utilities/intensity";

using qx::utl::Block;
using qx::utl::Engine;

template <class T>
int32_t change_intensity(Engine& engine, BitmapDescriptor* bitmap, int64_t amount) {
    const int32_t channels = engine.channels();
    bool hasRegion = false;
    const RECT rect = qx::utl::work_rect(bitmap, &hasRegion);
    Block<T> row(kModule, __LINE__);
    if (!row.allocate(static_cast<int64_t>(bitmap->Width) * channels)) return FX_ERR_NO_MEMORY;
    constexpr int64_t kMax = std::numeric_limits<T>::max();
    // The whole table of one sample size: 256 or 65536 entries.
    Block<T> table(kModule, __LINE__);
    if (!table.allocate(kMax + 1)) return FX_ERR_NO_MEMORY;
    for (int64_t s = 0; s <= kMax; ++s)
        table[s] = static_cast<T>(amount >= 0 ? s + (kMax - s) * amount / 1000 : s + s * amount / 1000);
    const int64_t first = static_cast<int64_t>(rect.left) * channels;
    const int64_t last = static_cast<int64_t>(rect.right) * channels;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        int32_t r = UtlRowRead(engine.get(), row.get(), y, 0, 0);
        if (r != FX_SUCCESS) return r;
        T* p = row.get();
        for (int64_t i = first; i < last; ++i) p[i] = table[p[i]];
        // Confined to the region; an intensity change counts no progress.
        if ((r = UtlRowPutAt(engine.get(), row.get(), y, 0, 0)) != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

}  // namespace

QX_API int32_t UtlChangeIntensity(BitmapDescriptor* bitmap, int32_t amount) {
    return qx::utl::operation_boundary([&]() -> int32_t {
        if (const int32_t r = qx::utl::check_bitmap(bitmap); r != FX_SUCCESS) return r;
        if (amount < -1000 || amount > 1000) return FX_ERR_INVALID_PARAMETER;
        if (amount == 0) return FX_SUCCESS;
        Engine engine;
        int32_t r = engine.open(bitmap, 2);
        if (r != FX_SUCCESS) return r;
        r = engine.sample_bits() == 16 ? change_intensity<uint16_t>(engine, bitmap, amount)
                                : change_intensity<uint8_t>(engine, bitmap, amount);
        if (r == FX_SUCCESS) KrnBitmapChanged(bitmap);
        return r;
    });
}
