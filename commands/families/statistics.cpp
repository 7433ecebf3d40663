// Commands of the statistics family.
#include "table.h"
#include "qx/effects.h"

namespace qx {
namespace {

const Registration stats{
    "statistics",
    Command{
        .name = "stats",
        .summary = "Count, mean, deviation, median and extremes of one channel over a range of levels (JSON)",
        .rule = "Over the pixels whose level in the channel lies in start .. end: their number n, mean, population "
                "standard deviation, median (the level of rank floor(n / 2)), lowest and highest level, and n as a "
                "percentage of all pixels.",
        .exports = "Qx_GetBitmapStatisticsInfo",
        .output = Output::Json,
        .region = RegionUse::None,
        .params =
            {
                param::choice("channel", {{"gray", 0}, {"red", 1}, {"green", 2}, {"blue", 3}}, 0,
                              "gray level (of a colour picture: its gray conversion), red, green or blue"),
                param::integer("start", 0, 65535, 0, "lowest level of the range"),
                param::integer("end", 0, 65535, 65535,
                               "highest level of the range (limited to the picture's highest level)"),
            },
        .check =
            [](const Invocation& in) {
                // Equal bounds are allowed and select a single level: --start 10 --end 10 measures
                // just the pixels at level 10. The test uses the numbers as typed, before the end
                // is limited to what the picture can hold.
                if (in.integer("end") < in.integer("start")) in.usage_error("--end is below --start");
            },
        .run = [](Invocation& in) -> int32_t {
            StatisticsInfo s{};
            // The channel travels as the number paired with its name in the choice list, so red
            // arrives as 1. The default end of 65535 lies above the levels of an 8-bit picture and
            // counts there as no upper limit.
            const int32_t r = Qx_GetBitmapStatisticsInfo(in.picture(), &s, static_cast<uint32_t>(in.choice("channel")),
                                                         static_cast<uint32_t>(in.integer("start")),
                                                         static_cast<uint32_t>(in.integer("end")));
            // A failed call leaves the JSON without any of the fields, not with the zeros that s
            // was started with.
            if (r != FX_SUCCESS) return r;
            auto& j = in.json();
            // Assigning to a JSON value binds a reference to the right-hand side, and a packed
            // field cannot always be bound to one; the braces make a temporary first.
            j["std_dev"] = double{s.StdDev};  // copies: the record is packed
            j["mean"] = double{s.Mean};
            j["median"] = s.Median;
            j["maximum"] = s.Maximum;
            j["minimum"] = s.Minimum;
            j["pixel_count"] = s.PixelCount;
            j["total_pixel_count"] = s.TotalPixelCount;
            j["percent"] = double{s.Percent};
            return r;
        },
    }};

}  // namespace

// Exists to be referred to from another file, which keeps the stats registration above in a
// program linked from a static library.
void keep_statistics() {}

}  // namespace qx
