// Unloading with FreeLibrary after the pool has workers, and loading again,
// as an application that loads the effects for one task does. The core pins
// itself once it starts a worker (its workers' code must stay mapped, and a
// join under the loader lock would deadlock), so the second load finds the
// same core with its pool: no hang, no crash, the same pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "fixture_filter.h"
#include "win_loader.h"

namespace qx::test {
namespace {

template <typename Fn>
bool resolve(void* module, const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(win::symbol(module, name));
    return *out != nullptr;
}

// The effects DLL and the core, loaded by name, with the calls the test makes.
struct Modules {
    void* effects = nullptr;
    void* core = nullptr;
    FixtureApi api;
    decltype(&KrnSetThreadCount) set_threads = nullptr;
    decltype(&KrnGetThreadCount) get_threads = nullptr;

    std::string load() {
        effects = win::load_beside_program(u"Qxfx15u.dll");
        if (effects == nullptr) return "LoadLibraryW Qxfx15u.dll";
        core = win::load_beside_program(u"Qxkrn15u.dll");
        if (core == nullptr) return "LoadLibraryW Qxkrn15u.dll";
        const bool all = resolve(core, "KrnCreateBitmap", &api.create) && resolve(core, "KrnPutRow", &api.put_row) &&
                         resolve(core, "KrnGetRow", &api.get_row) && resolve(core, "KrnFreeBitmap", &api.free_bitmap) &&
                         resolve(core, "KrnGetOutstanding", &api.outstanding) &&
                         resolve(core, "KrnSetThreadCount", &set_threads) &&
                         resolve(core, "KrnGetThreadCount", &get_threads) &&
                         resolve(effects, "Qx_SpatialFilterBitmap", &api.spatial_filter);
        return all ? "" : "an entry point is missing";
    }
    // The effects first, as an application lets go of what it loaded last.
    void release() {
        if (effects != nullptr) win::release(std::exchange(effects, nullptr));
        if (core != nullptr) win::release(std::exchange(core, nullptr));
    }
    ~Modules() { release(); }
};

// A picture large enough to be shared out among several threads.
Picture synthetic(int32_t width, int32_t height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize(static_cast<size_t>(width) * height * 3);
    uint32_t state = 12345;
    for (uint8_t& v : p.rgb) {
        state = state * 1103515245u + 12345u;
        v = static_cast<uint8_t>(state >> 24);
    }
    return p;
}

// The filter on `threads` threads; empty `why` on success.
Picture filtered(Modules& m, const Picture& input, int32_t threads, std::string* why) {
    Picture out;
    EXPECT_EQ(m.set_threads(threads), 1);
    KrnOutstanding before{}, after{};
    m.api.outstanding(&before);
    if (!run_fixture_filter(m.api, input, &out, why)) return out;
    m.api.outstanding(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "tracked objects left behind";
    return out;
}

TEST(DllUnloading, FreeAndLoadAgainAfterAThreadedCall) {
    const Picture input = synthetic(640, 480);
    std::string why;
    Picture alone, first, second;
    {
        Modules m;
        ASSERT_EQ(m.load(), "");
        alone = filtered(m, input, 1, &why);
        ASSERT_EQ(why, "");
        const int threadsBefore = win::thread_count();
        first = filtered(m, input, 4, &why);
        ASSERT_EQ(why, "");
        EXPECT_GT(win::thread_count(), threadsBefore) << "the call started no worker of the pool";
        EXPECT_EQ(m.get_threads(), 4);
    }
    // The effects are gone; the core stays mapped while its workers exist.
    EXPECT_FALSE(win::is_loaded(u"Qxfx15u.dll"));
    EXPECT_TRUE(win::is_loaded(u"Qxkrn15u.dll"));
    {
        Modules m;
        ASSERT_EQ(m.load(), "");
        EXPECT_EQ(m.get_threads(), 4) << "the pinned core keeps the process's setting";
        second = filtered(m, input, 4, &why);
        ASSERT_EQ(why, "");
    }
    EXPECT_TRUE(first == alone) << "four threads gave other pixels than one";
    EXPECT_TRUE(second == first) << "the reloaded libraries gave other pixels";
}

}  // namespace
}  // namespace qx::test
