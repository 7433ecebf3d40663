// libFuzzer's entry: the input bytes make the random choices of one case.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "table_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const qx::fuzz::Options options = [] {
        qx::fuzz::Options o;
        o.scratch = (std::filesystem::temp_directory_path() / "qxfx_libfuzzer").string();
        std::error_code ec;
        std::filesystem::create_directories(o.scratch, ec);
        std::ofstream(o.scratch + "/secret.bin", std::ios::binary) << "a small file to hide\n";
        return o;
    }();
    qx::fuzz::Source source(data, size);
    if (!qx::fuzz::run_case(source, options)) std::abort();
    return 0;
}
