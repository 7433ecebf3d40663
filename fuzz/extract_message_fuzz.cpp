// libFuzzer target: arbitrary bytes become the samples of a carrier bitmap
// handed to the message extraction, as a picture made by anyone would be.
// The first bytes choose the carrier's kind and size, the rest are its rows.
// Every outcome must be a result code, with nothing left outstanding and no
// file written outside the scratch folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "qx/effects.h"

namespace {

struct Carrier {
    int32_t bits;
    int32_t order;
};
constexpr Carrier kCarriers[] = {
    {8, COLOR_ORDER_GRAY}, {16, COLOR_ORDER_GRAY}, {24, COLOR_ORDER_BGR}, {24, COLOR_ORDER_RGB},
    {48, COLOR_ORDER_BGR}, {32, COLOR_ORDER_BGR}, {12, COLOR_ORDER_GRAY}, {1, COLOR_ORDER_GRAY},
};

const std::u16string& scratch_folder() {
    static const std::u16string folder = [] {
        // A replay in the test suite gets a folder of its own build.
        const char* given = std::getenv("QXFX_FUZZ_SCRATCH");
        const std::filesystem::path p =
            given != nullptr && *given != '\0'
                ? std::filesystem::path(given) / "extract"
                : std::filesystem::temp_directory_path() / ("qxfx-extract-fuzz-" + std::to_string(std::rand()));
        std::filesystem::create_directories(p);
        const std::string s = p.string();
        return std::u16string(s.begin(), s.end());
    }();
    return folder;
}

KrnOutstanding outstanding() {
    KrnOutstanding o{};
    KrnGetOutstanding(&o);
    return o;
}

bool same(const KrnOutstanding& a, const KrnOutstanding& b) {
    return a.Blocks == b.Blocks && a.Bitmaps == b.Bitmaps && a.Engines == b.Engines && a.Handles == b.Handles &&
           a.Globals == b.Globals;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const Carrier carrier = kCarriers[data[0] % (sizeof kCarriers / sizeof kCarriers[0])];
    const int32_t width = 1 + data[1] % 96;
    const int32_t height = 1 + data[2] % 64;
    const bool givenPassword = (data[3] & 1) != 0;
    const bool givenPosition = (data[3] & 2) != 0;
    data += 4;
    size -= 4;

    const KrnOutstanding before = outstanding();
    BitmapDescriptor bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    if (KrnCreateBitmap(&bitmap, 168, MEMORY_DEFAULT, width, height, carrier.bits, carrier.order, nullptr, 1, nullptr,
                        0) != FX_SUCCESS)
        return 0;
    char16_t password[] = u"fuzz";
    POINT position{width / 3, height / 3};
    // Half the inputs start from a carrier that holds a real message, so the
    // bytes reach the header, the lengths, the names and the payload instead
    // of failing at the first marker: they are XORed into its rows.
    const bool carriesMessage = (data[-1] & 4) != 0;
    if (carriesMessage) {
        char16_t text[] = u"a message to be damaged";
        MessageOptions hide;
        std::memset(&hide, 0, sizeof hide);
        hide.StructSize = QX_MESSAGE_OPTIONS_STRUCT_SIZE;
        hide.Message = text;
        hide.Password = givenPassword ? password : nullptr;
        hide.Position = givenPosition ? &position : nullptr;
        Qx_AddMessageToBitmap(&bitmap, &hide);  // too small a carrier just stays empty
    }
    std::string row(static_cast<size_t>(bitmap.BytesPerLine), '\0');
    size_t used = 0;
    for (int32_t y = 0; y < height; ++y) {
        KrnGetRow(&bitmap, row.data(), y, bitmap.BytesPerLine);
        for (char& c : row) c = static_cast<char>(c ^ (used < size ? data[used++] : 0));
        KrnPutRow(&bitmap, row.data(), y, bitmap.BytesPerLine);
    }

    MessageOptions options;
    std::memset(&options, 0, sizeof options);
    options.StructSize = QX_MESSAGE_OPTIONS_STRUCT_SIZE;
    options.Password = givenPassword ? password : nullptr;
    options.Position = givenPosition ? &position : nullptr;
    options.OutputFolder = scratch_folder().c_str();
    const int32_t result = Qx_ExtractMessageFromBitmap(&bitmap, &options);
    if (result > 1) std::abort();
    // Blocks handed over belong to the caller now.
    if (options.Message != nullptr) KrnGlobalFree(options.Message, __LINE__, "fuzz");
    if (options.FileName != nullptr) KrnGlobalFree(options.FileName, __LINE__, "fuzz");
    KrnFreeBitmap(&bitmap);
    if (!same(before, outstanding())) std::abort();
    return 0;
}
