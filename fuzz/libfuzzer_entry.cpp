// libFuzzer's entry: the input bytes make the random choices of one case.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qx/core.h"
#include "table_fuzz.h"

namespace {

// The codecs module is loaded for a call and unloaded after it, and with it
// its coverage counters, which libFuzzer would go on reading after the
// call. Every module beside the core library is kept mapped for the whole
// run instead; the core's own loading and unloading goes on as before.
void keep_modules_mapped() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&KrnGetOutstanding), &info) || info.dli_fname == nullptr) return;
    const std::filesystem::path folder = std::filesystem::path(info.dli_fname).parent_path();
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("lib", 0) == 0 && e.path().extension() == ".so")
            dlopen(e.path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const qx::fuzz::Options options = [] {
        qx::fuzz::Options o;
        // A replay in the test suite gets a folder of its own build.
        const char* folder = std::getenv("QXFX_FUZZ_SCRATCH");
        o.scratch = folder != nullptr && *folder != '\0'
                        ? std::string(folder)
                        : (std::filesystem::temp_directory_path() / "qxfx_libfuzzer").string();
        // QXFX_FUZZ_VERBOSE=1 names each case on stderr before it runs.
        const char* verbose = std::getenv("QXFX_FUZZ_VERBOSE");
        o.verbose = verbose != nullptr && *verbose != '\0' && *verbose != '0';
        keep_modules_mapped();
        qx::fuzz::prepare_scratch(o);
        return o;
    }();
    qx::fuzz::Source source(data, size);
    if (!qx::fuzz::run_case(source, options)) std::abort();
    return 0;
}
