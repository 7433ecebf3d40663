// A Windows application's view of the effects DLL: nothing linked, every
// entry point resolved by its plain name with GetProcAddress and called
// through the declared __stdcall type, on the committed fixture.
#include <gtest/gtest.h>

#include "fixture_filter.h"
#include "win_loader.h"

namespace qx::test {
namespace {

template <typename Fn>
void resolve(void* module, const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(win::symbol(module, name));
    EXPECT_NE(*out, nullptr) << name;
}

class DllLoading : public ::testing::Test {
protected:
    void SetUp() override {
        effects_ = win::load_beside_program(u"Qxfx15u.dll");
        ASSERT_NE(effects_, nullptr) << "LoadLibraryW Qxfx15u.dll";
        core_ = win::load_beside_program(u"Qxkrn15u.dll");  // already mapped as a dependency
        ASSERT_NE(core_, nullptr);
        resolve(core_, "KrnCreateBitmap", &api_.create);
        resolve(core_, "KrnPutRow", &api_.put_row);
        resolve(core_, "KrnGetRow", &api_.get_row);
        resolve(core_, "KrnFreeBitmap", &api_.free_bitmap);
        resolve(core_, "KrnGetOutstanding", &api_.outstanding);
        resolve(effects_, "Qx_SpatialFilterBitmap", &api_.spatial_filter);
    }
    void TearDown() override {
        if (core_) win::release(core_);
        if (effects_) win::release(effects_);
    }

    void* effects_ = nullptr;
    void* core_ = nullptr;
    FixtureApi api_;
};

TEST_F(DllLoading, SpatialFilterGivesTheLinuxPixels) {
    ASSERT_FALSE(HasFailure());
    Picture input, expected, output;
    ASSERT_TRUE(read_ppm(fixture_path("spatial_filter_input.ppm"), &input));
    ASSERT_TRUE(read_ppm(fixture_path("spatial_filter_expected.ppm"), &expected));
    KrnOutstanding before{}, after{};
    api_.outstanding(&before);
    std::string why;
    ASSERT_TRUE(run_fixture_filter(api_, input, &output, &why)) << why;
    api_.outstanding(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "tracked objects left behind";
    EXPECT_TRUE(output == expected) << "the DLL's pixels differ from the Linux build's";
}

TEST_F(DllLoading, ExportsOnlyThePlainNames) {
    for (const char* name : {"Qx_SpatialFilterBitmap@8", "_Qx_SpatialFilterBitmap@8", "_Qx_SpatialFilterBitmap"})
        EXPECT_EQ(win::symbol(effects_, name), nullptr) << name;
    EXPECT_EQ(win::symbol(effects_, "KrnCreateBitmap"), nullptr) << "the core's exports stay in the core";
    EXPECT_EQ(win::symbol(core_, "KrnCreateBitmap@44"), nullptr);
}

// The calling convention is the callee's to honour: a __stdcall function pops
// its own arguments, so a refused call returns with the stack intact and the
// code of the first failing check.
TEST_F(DllLoading, RefusedCallsReturnTheirCodes) {
    EXPECT_EQ(api_.spatial_filter(nullptr, nullptr), FX_ERR_NULL_ARGUMENT);
    BitmapDescriptor d{};
    d.StructSize = 100;
    EXPECT_EQ(api_.spatial_filter(&d, QX_BUILTIN_FILTER(SPATIAL_LAPLACE_4)), FX_ERR_STRUCT_SIZE);
}

}  // namespace
}  // namespace qx::test
