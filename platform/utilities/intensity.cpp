// Lightening and darkening of the pixels inside a bitmap's region, the
// building block of bevelled borders and shadows.
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "operation_checks.h"
#include "qx/utilities.h"

namespace {

constexpr const char* kModule = "platform/utilities/intensity";

using qx::utl::Block;
using qx::utl::Engine;

// The samples and the table never overlap: told so, the compiler keeps the
// loop from reloading after every store. On little-endian targets the
// samples of eight bytes are looked up from one load and stored as one word,
// so a row costs a store per eight bytes instead of one per sample.
template <class T>
void apply_table(T* __restrict samples, const T* __restrict table, int64_t count) {
    int64_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr int32_t kPerWord = 8 / sizeof(T);
        constexpr int32_t kBits = 8 * sizeof(T);
        constexpr uint64_t kMask = std::numeric_limits<T>::max();
        for (; i + kPerWord <= count; i += kPerWord) {
            uint64_t in = 0;
            std::memcpy(&in, samples + i, sizeof in);
            uint64_t out = 0;
            for (int32_t k = 0; k < kPerWord; ++k) out |= uint64_t{table[(in >> (kBits * k)) & kMask]} << (kBits * k);
            std::memcpy(samples + i, &out, sizeof out);
        }
    }
    for (; i < count; ++i) samples[i] = table[samples[i]];
}

template <class T>
int32_t change_intensity(Engine& engine, BitmapDescriptor* bitmap, int64_t amount) {
    const int32_t channels = engine.channels();
    const RECT rect = qx::utl::work_rect(bitmap);
    // Every row depends on itself alone: bands of rows run on several
    // threads, each worker with its own row.
    const int32_t threads = KrnCallThreads();
    std::vector<Block<T>> rows;
    const int32_t workers = UtlRowBandWorkers(rect.top, rect.bottom, 0, threads);
    rows.reserve(static_cast<size_t>(workers));
    for (int32_t w = 0; w < workers; ++w) {
        rows.emplace_back(kModule, __LINE__);
        if (!rows.back().allocate(static_cast<int64_t>(bitmap->Width) * channels)) return FX_ERR_NO_MEMORY;
    }
    constexpr int64_t kMax = std::numeric_limits<T>::max();
    // The whole table of one sample size: 256 or 65536 entries.
    Block<T> table(kModule, __LINE__);
    if (!table.allocate(kMax + 1)) return FX_ERR_NO_MEMORY;
    for (int64_t s = 0; s <= kMax; ++s)
        table[s] = static_cast<T>(amount >= 0 ? s + (kMax - s) * amount / 1000 : s + s * amount / 1000);
    // An intensity change counts no progress and cannot be stopped: the
    // pass runs with the callback detached, writes confined to the region.
    qx::client::SilencedProgress quiet;
    int32_t r = engine.begin_confined();
    if (r != FX_SUCCESS) return r;
    const int64_t first = static_cast<int64_t>(rect.left) * channels;
    const int64_t last = static_cast<int64_t>(rect.right) * channels;
    const T* lookup = table.get();
    auto band = [&](HROWBAND band, int32_t y0, int32_t y1, int32_t worker) -> int32_t {
        T* row = rows[static_cast<size_t>(worker)].get();
        for (int32_t y = y0; y < y1; ++y) {
            // Rows stored as the samples themselves change where they lie.
            T* p = static_cast<T*>(UtlBandAccess(band, y));
            const bool inPlace = p != nullptr;
            if (!inPlace) {
                p = row;
                if (const int32_t rr = UtlBandRead(band, p, y); rr != FX_SUCCESS) return rr;
            }
            apply_table(p + first, lookup, last - first);
            const int32_t rr = inPlace ? UtlBandCommit(band, y) : UtlBandWrite(band, p, y);
            if (rr != FX_SUCCESS) return rr;
        }
        return FX_SUCCESS;
    };
    return qx::client::run_bands(engine.get(), rect.top, rect.bottom, 0, threads, band);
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
