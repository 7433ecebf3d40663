// Histograms of one channel of a bitmap, read through the row engine so that
// every stored format is seen as 8- or 16-bit samples.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(QX_NO_VECTOR_CLONES)
#define QX_GRAY_AVX2 1
#include <immintrin.h>
#endif

#include "client/blocks.h"
#include "client/parallel.h"
#include "client/vector_clones.h"
#include "qx/utilities.h"

namespace {

constexpr const char* kModule = "platform/utilities/histogram";

// Open flags of the row engine.
constexpr int32_t kGray8 = 18;
constexpr int32_t kGray16 = 258;
constexpr int32_t kColour8 = 35;
constexpr int32_t kColour16 = 66;

// How pixels turn into histogram indices.
enum class Rule {
    Sample,        // one sample per pixel, used as is (after the bit window)
    Channel,       // sample `pick` of three
    SignedGray,    // gray level of three signed samples, as a two's-complement pattern
    ColourGray,    // gray level of three samples B, G, R
};

struct Plan {
    int32_t flags = 0;
    int32_t needed = 0;  // entries the bitmap needs
    Rule rule = Rule::Sample;
    int32_t pick = 0;      // Channel: which of B, G, R
    int32_t shift = 0;     // Sample: raw value >> shift ...
    uint32_t mask = 0;     // ... & mask
    int32_t rawShift = 0;  // 12-bit gray arrives as value x 16
};

int32_t plan_for(const BitmapDescriptor* b, uint32_t channel, Plan* plan) {
    const bool gray = KrnGrayKind(b) != 0;
    const bool isSigned = (b->Flags & BITMAP_SIGNED) != 0;
    const int32_t bpp = b->BitsPerPixel;
    // B, G, R positions of red, green and blue.
    static constexpr int32_t kPick[4] = {0, 2, 1, 0};

    if ((bpp == 12 || bpp == 16) && b->ColorOrder == COLOR_ORDER_GRAY) {
        const int32_t bits = bpp == 12 ? 12 : 16;
        const int32_t first = b->FirstSignificantBit == -1 ? 0 : b->FirstSignificantBit;
        const int32_t last = b->LastSignificantBit == -1 ? bpp - 1 : b->LastSignificantBit;
        if (first < 0 || first > last || last > bits - 1) return FX_ERR_INVALID_PARAMETER;
        const int32_t w = last - first + 1;
        plan->flags = kGray16;
        plan->needed = int32_t{1} << w;
        plan->rule = Rule::Sample;
        plan->shift = first;
        plan->mask = static_cast<uint32_t>(plan->needed - 1);
        plan->rawShift = bpp == 12 ? 4 : 0;
        return FX_SUCCESS;
    }
    const bool deep = bpp == 48 || bpp == 64;
    plan->needed = deep ? 65536 : 256;
    plan->mask = static_cast<uint32_t>(plan->needed - 1);
    if (channel == 0 || gray) {
        if (isSigned && !gray) {
            plan->flags = deep ? kColour16 : kColour8;
            plan->rule = Rule::SignedGray;
        } else if (!gray && (bpp == 24 || bpp == 32 || bpp == 48 || bpp == 64)) {
            // The level is formed here, where it vectorises, instead of per pixel in the engine.
            plan->flags = deep ? kColour16 : kColour8;
            plan->rule = Rule::ColourGray;
        } else {
            plan->flags = deep ? kGray16 : kGray8;
            plan->rule = Rule::Sample;
        }
        return FX_SUCCESS;
    }
    plan->flags = deep ? kColour16 : kColour8;
    plan->rule = Rule::Channel;
    plan->pick = kPick[channel];
    return FX_SUCCESS;
}

template <class T>
using Signed = std::conditional_t<sizeof(T) == 1, int8_t, int16_t>;

// levels[x] = the engine's gray level of pixel x (samples B, G, R): a gray
// pixel keeps its value, any other is (9798 R + 19235 G + 3736 B + 16384) >> 15
// limited to the largest sample; the sum is at most 32769 x 65535 + 16384 < 2^32.
template <class T>
QX_VECTOR_CLONES void gray_levels(const T* __restrict samples, T* __restrict levels, int32_t width) {
    constexpr uint32_t top = std::numeric_limits<T>::max();
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t b = samples[3 * x], g = samples[3 * x + 1], r = samples[3 * x + 2];
        const uint32_t v = std::min((9798u * r + 19235u * g + 3736u * b + 16384u) >> 15, top);
        levels[x] = static_cast<T>(r == g && g == b ? r : v);
    }
}

// The same levels of 8-bit samples in 16-bit lanes, twice the lanes of the
// 32-bit sum. With each weight split as 256 h + l (9798 = 38 x 256 + 70,
// 19235 = 75 x 256 + 35, 3736 = 14 x 256 + 152) the sum is 256 H + L + 16384,
// where H = 38 R + 75 G + 14 B <= 32385 and L = 70 R + 35 G + 152 B <= 65535
// both fit 16 bits, and its floor over 2^15 is (H + 64 + (L >> 8)) >> 7
// (H + 64 is an integer, so dropping the fraction of L / 256 changes no
// floor), at most 32704 before the shift. A gray pixel s gives
// s + ((s + 16384) >> 15) = s, and no pixel exceeds 255 (32769 x 255 + 16384
// < 256 x 2^15), so neither the gray rule nor the limit changes a level.
template <>
QX_VECTOR_CLONES void gray_levels<uint8_t>(const uint8_t* __restrict samples, uint8_t* __restrict levels,
                                           int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const uint16_t b = samples[3 * x], g = samples[3 * x + 1], r = samples[3 * x + 2];
        const auto high = static_cast<uint16_t>(38 * r + 75 * g + 14 * b);
        const auto low = static_cast<uint16_t>(70 * r + 35 * g + 152 * b);
        levels[x] = static_cast<uint8_t>(static_cast<uint16_t>(high + 64 + (low >> 8)) >> 7);
    }
}

#ifdef QX_GRAY_AVX2
// The same levels, eight pixels to a 256-bit step: one shuffle spreads the
// pixels to 32-bit slots (B, G, R, 0) and two byte products sum them. With
// the blue weight split as 3736 = 15 x 256 - 104 every byte weight fits a
// signed byte: H = 15 B + 75 G + 38 R and L = 70 R + 35 G - 104 B give
// 256 H + L = 9798 R + 19235 G + 3736 B, and each pair sum of the byte
// products (15 B + 75 G <= 22950, 35 G - 104 B >= -26520) fits 16 bits
// without saturating. The 32-bit sum plus 16384, shifted by 15, is the
// level; it is never above 255 (see above), so the packs do not clamp.
// A step loads the 32 bytes from 4 before its first pixel, which is why
// the first two pixels and the last ones (those whose step would read past
// the row) take the loop above.
__attribute__((target("avx2"))) void gray_levels_avx2(const uint8_t* __restrict samples,
                                                      uint8_t* __restrict levels, int32_t width) {
    const __m256i spread = _mm256_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1,  //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i high = _mm256_set1_epi32(0x00264B0F);  // bytes 15, 75, 38, 0
    const __m256i low = _mm256_set1_epi32(0x00462398);   // bytes -104, 35, 70, 0
    const __m256i by256 = _mm256_set1_epi32(0x01000100);
    const __m256i by1 = _mm256_set1_epi32(0x00010001);
    const __m256i rounding = _mm256_set1_epi32(16384);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const int32_t head = std::min(width, 2);
    gray_levels<uint8_t>(samples, levels, head);
    int32_t x = head;
    for (; x + 34 <= width; x += 32) {
        __m256i sums[4];
        for (int32_t k = 0; k < 4; ++k) {
            const auto* at = reinterpret_cast<const __m256i*>(samples + 3 * static_cast<int64_t>(x + 8 * k) - 4);
            const __m256i pixels = _mm256_shuffle_epi8(_mm256_loadu_si256(at), spread);
            const __m256i h = _mm256_madd_epi16(_mm256_maddubs_epi16(pixels, high), by256);
            const __m256i l = _mm256_madd_epi16(_mm256_maddubs_epi16(pixels, low), by1);
            sums[k] = _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(h, l), rounding), 15);
        }
        const __m256i words = _mm256_packus_epi16(_mm256_packus_epi32(sums[0], sums[1]),
                                                  _mm256_packus_epi32(sums[2], sums[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + x), _mm256_permutevar8x32_epi32(words, order));
    }
    gray_levels<uint8_t>(samples + 3 * static_cast<int64_t>(x), levels + x, width - x);
}

const bool kHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The levels of a block of colour pixels, by the widest form this processor runs.
template <class T>
void gray_block(const T* samples, T* levels, int32_t width) {
#ifdef QX_GRAY_AVX2
    if constexpr (sizeof(T) == 1) {
        if (kHasAvx2) {
            gray_levels_avx2(samples, levels, width);
            return;
        }
    }
#endif
    gray_levels<T>(samples, levels, width);
}

using Lanes = std::array<std::array<uint32_t, 256>, 4>;

// Where one worker counts 8-bit levels: four sets of counts (neighbouring
// equal levels go to different sets, so an increment does not wait for the
// one before), or, on large pictures, a table of the levels of pixel pairs.
// A pair costs one increment instead of two, which is what counting spends
// its time on, and a photograph's neighbours are close, so the pairs of a
// stretch of a row stay in a few lines of the table. Either way every pixel
// is counted once: the pair (a, b) adds one to level a and one to level b,
// whichever byte order the load gives.
struct Counts8 {
    Lanes lanes{};
    uint32_t* pairs = nullptr;  // 65536 entries, or none
};

void count_levels(const uint8_t* levels, int32_t n, Counts8& c) {
    int32_t x = 0;
    if (c.pairs != nullptr) {
        uint32_t* pairs = c.pairs;
        for (; x + 4 <= n; x += 4) {
            uint32_t four;
            std::memcpy(&four, levels + x, 4);
            ++pairs[four & 0xFFFFu];
            ++pairs[four >> 16];
        }
    } else {
        auto& l = c.lanes;
        for (; x + 4 <= n; x += 4) {
            ++l[0][levels[x]];
            ++l[1][levels[x + 1]];
            ++l[2][levels[x + 2]];
            ++l[3][levels[x + 3]];
        }
    }
    for (; x < n; ++x) ++c.lanes[0][levels[x]];
}

// The pair table's counts added to the first set of counts.
void fold_pairs(Counts8& c) {
    if (c.pairs == nullptr) return;
    auto& into = c.lanes[0];
    for (int32_t second = 0; second < 256; ++second) {
        const uint32_t* row = c.pairs + 256 * second;
        uint32_t sum = 0;
        for (int32_t first = 0; first < 256; ++first) {
            into[static_cast<size_t>(first)] += row[first];
            sum += row[first];
        }
        into[static_cast<size_t>(second)] += sum;
    }
}

// Pixels whose levels are formed in one block before they are counted.
constexpr int32_t kLevelBlock = 4096;

// Adds one row of `width` pixels to the counts: 8-bit levels to `small`,
// others to `histogram`.
template <class T>
void count_row(const Plan& plan, const T* samples, int32_t width, uint32_t* histogram, Counts8& small) {
    switch (plan.rule) {
        case Rule::Sample:
            if constexpr (sizeof(T) == 1) {
                count_levels(samples, width, small);
            } else {
                const int32_t rawShift = plan.rawShift;
                const int32_t shift = plan.shift;
                const uint32_t mask = plan.mask;
                if (rawShift == 0 && shift == 0 && mask == 0xFFFFu) {
                    for (int32_t x = 0; x < width; ++x) ++histogram[samples[x]];
                } else {
                    for (int32_t x = 0; x < width; ++x)
                        ++histogram[((static_cast<uint32_t>(samples[x]) >> rawShift) >> shift) & mask];
                }
            }
            return;
        case Rule::Channel: {
            const T* p = samples + plan.pick;
            if constexpr (sizeof(T) == 1) {
                T picked[kLevelBlock];
                for (int32_t x0 = 0; x0 < width; x0 += kLevelBlock) {
                    const int32_t n = std::min(kLevelBlock, width - x0);
                    const T* from = p + 3 * static_cast<int64_t>(x0);
                    for (int32_t x = 0; x < n; ++x) picked[x] = from[3 * x];
                    count_levels(picked, n, small);
                }
            } else {
                for (int32_t x = 0; x < width; ++x) ++histogram[p[3 * x]];
            }
            return;
        }
        case Rule::ColourGray: {
            T levels[kLevelBlock];
            for (int32_t x0 = 0; x0 < width; x0 += kLevelBlock) {
                const int32_t n = std::min(kLevelBlock, width - x0);
                gray_block<T>(samples + 3 * static_cast<int64_t>(x0), levels, n);
                if constexpr (sizeof(T) == 1) {
                    count_levels(levels, n, small);
                } else {
                    for (int32_t x = 0; x < n; ++x) ++histogram[levels[x]];
                }
            }
            return;
        }
        case Rule::SignedGray: {
            for (int32_t x = 0; x < width; ++x) {
                const int32_t b = static_cast<Signed<T>>(samples[3 * x]);
                const int32_t g = static_cast<Signed<T>>(samples[3 * x + 1]);
                const int32_t r = static_cast<Signed<T>>(samples[3 * x + 2]);
                // The shift floors, which keeps a gray pixel's level for negative values too.
                const int64_t level = (9798 * int64_t{r} + 19235 * int64_t{g} + 3736 * int64_t{b} + 16384) >> 15;
                ++histogram[static_cast<uint32_t>(level) & plan.mask];
            }
            return;
        }
    }
}

// A worker's share of the picture from which the pair table pays for
// clearing and folding its 65,536 entries.
constexpr int64_t kPairPixels = int64_t{1} << 19;

template <class T>
int32_t walk(HROWENGINE engine, const Plan& plan, const BitmapDescriptor* bitmap, uint32_t* histogram,
             int32_t entries, int32_t first, int32_t last) {
    const int32_t height = bitmap->Height;
    const int32_t width = bitmap->Width;
    // Blocks of rows are counted on several threads, each worker into its
    // own counts, added up at the end (the counts do not depend on the
    // order). Progress goes to the calling thread after each wave of blocks,
    // row by row, with the values one thread reports.
    constexpr int32_t kBlockRows = 64;
    const int32_t blocks = (height + kBlockRows - 1) / kBlockRows;
    const bool eightBit = sizeof(T) == 1 && plan.rule != Rule::SignedGray;
    // A worker of its own wide counts has to count a few times as many
    // pixels as they have entries to make up for clearing and adding them.
    const int64_t pixels = int64_t{width} * height;
    const int64_t byTables = eightBit ? blocks : std::max<int64_t>(1, pixels / (4 * int64_t{entries}));
    const int32_t workers = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>({KrnCallThreads(), blocks, byTables})));
    const bool pairs = eightBit && pixels >= kPairPixels * workers;
    std::vector<qx::client::TrackedBlock<uint8_t>> buffers;
    buffers.reserve(static_cast<size_t>(workers));
    for (int32_t w = 0; w < workers; ++w) {
        buffers.emplace_back(kModule, __LINE__);
        buffers.back().adopt(UtlRowAllocBuffer(engine));
        if (!buffers.back()) return FX_ERR_NO_MEMORY;
    }
    // Every worker's tables in one block: worker 0 counts wide levels into
    // the caller's histogram, the others into their own counts. Blocks of a
    // few hundred kilobytes each would come back from the system as fresh
    // pages on every call, and the faults cost more than the counting on
    // eight threads; one block of their sum stays with the allocator.
    const int64_t pairEntries = pairs ? 65536 : 0;
    const int64_t wide = eightBit ? 0 : entries;
    const int64_t tableEntries = pairEntries * workers + wide * (workers - 1);
    qx::client::TrackedBlock<uint32_t> tables(kModule, __LINE__);
    if (tableEntries > 0 && !tables.allocate(tableEntries)) return FX_ERR_NO_MEMORY;
    std::vector<uint32_t*> counts(static_cast<size_t>(workers), histogram);
    std::vector<Counts8> small(static_cast<size_t>(workers));
    for (int32_t w = 0; w < workers; ++w) {
        if (pairs) small[static_cast<size_t>(w)].pairs = tables.get() + pairEntries * w;
        if (w > 0) counts[static_cast<size_t>(w)] = wide > 0 ? tables.get() + pairEntries * workers + wide * (w - 1) : nullptr;
    }
    // Clears worker w's tables; folds its pairs and adds slice w of the
    // other workers' wide counts to the histogram.
    auto clear = [&](int32_t w) {
        if (pairs) std::memset(small[static_cast<size_t>(w)].pairs, 0, 65536 * sizeof(uint32_t));
        if (w > 0 && wide > 0)
            std::memset(counts[static_cast<size_t>(w)], 0, static_cast<size_t>(wide) * sizeof(uint32_t));
    };
    auto gather = [&](int32_t w) {
        fold_pairs(small[static_cast<size_t>(w)]);
        if (eightBit) return;
        const int64_t from = int64_t{entries} * w / workers;
        const int64_t to = int64_t{entries} * (w + 1) / workers;
        for (int32_t k = 1; k < workers; ++k) {
            const uint32_t* c = counts[static_cast<size_t>(k)];
            for (int64_t i = from; i < to; ++i) histogram[i] += c[i];
        }
    };
    alignas(8) unsigned char tracker[UTL_PROGRESS_TRACKER_SIZE];
    int32_t r = UtlProgressInit(tracker);
    if (r != FX_SUCCESS) return r;
    r = UtlProgressStep(tracker, first);
    if (r != FX_SUCCESS) return r;
    auto report = [&](int32_t y) {
        const int64_t percent = first + (int64_t{last} - first) * (y + 1) / height;
        return UtlProgressStep(tracker, static_cast<int32_t>(percent));
    };
    auto count_rows = [&](int32_t y0, int32_t y1, int32_t worker) -> int32_t {
        void* buffer = buffers[static_cast<size_t>(worker)].get();
        uint32_t* into = counts[static_cast<size_t>(worker)];
        for (int32_t y = y0; y < y1; ++y) {
            // Rows stored as the samples themselves are counted where they lie.
            const void* row = UtlRowView(engine, y);
            if (row == nullptr) {
                if (const int32_t rr = UtlRowRead(engine, buffer, y, 0, 0); rr != FX_SUCCESS) return rr;
                row = buffer;
            }
            count_row<T>(plan, static_cast<const T*>(row), width, into, small[static_cast<size_t>(worker)]);
        }
        return FX_SUCCESS;
    };
    if (workers == 1) {
        clear(0);
        for (int32_t y = 0; y < height; ++y) {
            if ((r = count_rows(y, y + 1, 0)) != FX_SUCCESS) return r;
            if ((r = report(y)) != FX_SUCCESS) return r;
        }
        gather(0);
    } else {
        auto each_worker = [&](auto&& f) {
            return qx::client::parallel_for(workers, workers, [&](int32_t task, int32_t) {
                f(task);
                return FX_SUCCESS;
            });
        };
        if ((r = each_worker(clear)) != FX_SUCCESS) return r;
        const int32_t wave = 2 * workers;
        for (int32_t b0 = 0; b0 < blocks; b0 += wave) {
            const int32_t n = std::min(wave, blocks - b0);
            r = qx::client::parallel_for(n, workers, [&](int32_t task, int32_t worker) {
                const int32_t y0 = (b0 + task) * kBlockRows;
                return count_rows(y0, std::min(height, y0 + kBlockRows), worker);
            });
            if (r != FX_SUCCESS) return r;
            const int32_t y1 = std::min(height, (b0 + n) * kBlockRows);
            for (int32_t y = b0 * kBlockRows; y < y1; ++y)
                if ((r = report(y)) != FX_SUCCESS) return r;
        }
        if ((r = each_worker(gather)) != FX_SUCCESS) return r;
    }
    if constexpr (sizeof(T) == 1)
        for (const Counts8& c : small)
            for (int32_t i = 0; i < 256; ++i) histogram[i] += c.lanes[0][i] + c.lanes[1][i] + c.lanes[2][i] + c.lanes[3][i];
    return FX_SUCCESS;
}

int32_t get_histogram(const BitmapDescriptor* bitmap, uint32_t* histogram, int32_t entries, uint32_t channel,
                      int32_t first, int32_t last) {
    if (bitmap == nullptr || histogram == nullptr || channel > 3) return FX_ERR_INVALID_PARAMETER;
    if ((bitmap->Flags & BITMAP_ALLOCATED) == 0) return FX_ERR_NO_BITMAP;
    Plan plan;
    const int32_t planned = plan_for(bitmap, channel, &plan);
    if (planned != FX_SUCCESS) return planned;
    if (entries < plan.needed) return FX_ERR_INVALID_PARAMETER;
    std::memset(histogram, 0, static_cast<size_t>(entries) * sizeof(uint32_t));

    // The engine only reads; the caller's descriptor is not changed.
    HROWENGINE engine = nullptr;
    int32_t r = UtlRowOpen(const_cast<BitmapDescriptor*>(bitmap), &engine, plan.flags);
    if (r != FX_SUCCESS) return r;
    struct Free {
        HROWENGINE e;
        ~Free() { UtlRowFree(e); }
    } freeEngine{engine};
    if (UtlRowSampleBits(engine) == 16)
        r = walk<uint16_t>(engine, plan, bitmap, histogram, entries, first, last);
    else
        r = walk<uint8_t>(engine, plan, bitmap, histogram, entries, first, last);
    if (r != FX_SUCCESS) std::memset(histogram, 0, static_cast<size_t>(entries) * sizeof(uint32_t));
    return r;
}

}  // namespace

QX_API int32_t UtlGetHistogram(const BitmapDescriptor* bitmap, uint32_t* histogram, int32_t entries,
                               uint32_t channel, int32_t first, int32_t last) {
    try {
        return get_histogram(bitmap, histogram, entries, channel, first, last);
    } catch (...) {
        return FX_ERR_NO_MEMORY;
    }
}

QX_API int32_t UtlRemapHistogram(const BitmapDescriptor* bitmap, uint32_t* histogram, int32_t count,
                                 int32_t* entries, uint32_t channel) {
    if (bitmap == nullptr || histogram == nullptr || entries == nullptr || count < 0 || channel > 3)
        return FX_ERR_INVALID_PARAMETER;
    // No value remap table is ever attached to a bitmap, so the counts stand as they are.
    return FX_SUCCESS;
}
