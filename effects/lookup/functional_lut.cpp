// Functional lookup tables: a stretch of a caller's table rewritten to follow
// an exponential, logarithmic, linear or sigmoid curve between the values it
// already holds at both ends. Nothing is allocated.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/guards.h"
#include "qx/effects.h"

namespace {

struct Table {
    int32_t* lut;
    int64_t size;
    bool isSigned;
    int32_t& at(int64_t index) const { return lut[index < 0 ? index + size : index]; }
    // Values are clamped to the table's range, or to the int32 range for a
    // signed table; doubles are clamped before they become integers.
    int32_t value(int64_t y0, double term) const {
        if (!std::isfinite(term)) term = 0;
        const int64_t t = static_cast<int64_t>(std::clamp(term, -1.0e12, 1.0e12));
        const int64_t v = y0 + t;
        const int64_t lo = isSigned ? std::numeric_limits<int32_t>::min() : 0;
        const int64_t hi = isSigned ? std::numeric_limits<int32_t>::max() : size - 1;
        return static_cast<int32_t>(std::clamp(v, lo, hi));
    }
};

// (exp(a F) - 1) / (exp(F) - 1) for 0 <= a <= 1 and a large positive F,
// where exp(F) overflows: numerator and denominator divided by exp(F).
double exponential_ratio(double a, double f) {
    return std::exp(f * (a - 1)) * (1 - std::exp(-a * f)) / (1 - std::exp(-f));
}

int32_t functional_lut(int32_t* lut, int32_t lutSize, int32_t start, int32_t end, int32_t factor, uint32_t flags) {
    if (start > end) return FX_ERR_INVALID_PARAMETER;
    if (lut == nullptr) return FX_ERR_INVALID_PARAMETER;
    const int64_t span = int64_t{end} - start;
    if (span > lutSize) return FX_ERR_INVALID_PARAMETER;
    const bool isSigned = (flags & LUT_SIGNED) != 0;
    if (!isSigned && (start < 0 || end < 0)) return FX_ERR_INVALID_PARAMETER;
    const bool forcedLinear = factor == 0 && flags != LUT_LINEAR;
    const uint32_t type = forcedLinear ? LUT_LINEAR : (flags & 0xF);
    if (type == LUT_LOGARITHMIC && factor < 0) return FX_ERR_INVALID_PARAMETER;
    if (type > LUT_SIGMOID) return FX_ERR_INVALID_PARAMETER;
    // Every index must map into the table, whatever the checks above let pass.
    if (lutSize < 1) return FX_ERR_INVALID_PARAMETER;
    if (end >= lutSize || start < (isSigned ? -int64_t{lutSize} : 0)) return FX_ERR_INVALID_PARAMETER;

    const Table table{lut, lutSize, isSigned};
    if (forcedLinear) {
        table.at(start) = start;
        table.at(end) = end;
    }
    // A single entry would divide by zero: it keeps its stored value.
    if (span == 0) return FX_SUCCESS;
    const int64_t y0 = table.at(start);
    const int64_t y1 = table.at(end);
    const double dy = static_cast<double>(y1 - y0);
    const double n = static_cast<double>(span);
    const double f = factor / 10.0;
    switch (type) {
        case LUT_EXPONENTIAL:
            for (int64_t k = 0; k <= span; ++k) {
                const double kk = static_cast<double>(k);
                double term = ((std::exp((kk * f) / n) - 1) * dy) / (std::exp(f) - 1);
                if (!std::isfinite(term)) term = exponential_ratio(kk / n, f) * dy;
                table.at(start + k) = table.value(y0, term);
            }
            break;
        case LUT_LOGARITHMIC: {
            const double l = std::log(f + 1);
            for (int64_t k = 0; k <= span; ++k)
                table.at(start + k) = table.value(y0, (std::log((static_cast<double>(k) * f) / n + 1) * dy) / l);
            break;
        }
        case LUT_LINEAR: {
            const double s = dy / n;
            for (int64_t k = 0; k <= span; ++k)
                table.at(start + k) = table.value(0, static_cast<double>(k) * s + static_cast<double>(y0));
            break;
        }
        default: {
            const double m = (static_cast<double>(start) + static_cast<double>(end)) * 0.5;
            const double g = f * 2;
            const double w = n;
            auto sig = [&](double x) { return 1 / (std::exp(((x - m) * g) / w) + 1); };
            const double s0 = sig(start), s1 = sig(end);
            for (int64_t k = 0; k <= span; ++k) {
                const double x = static_cast<double>(start + k);
                table.at(start + k) = table.value(y0, ((sig(x) - s0) * dy) / (s1 - s0));
            }
            break;
        }
    }
    return FX_SUCCESS;
}

}  // namespace

QX_API int32_t Qx_GetFunctionalLookupTable(int32_t* lut, int32_t lutSize, int32_t start, int32_t end, int32_t factor,
                                           uint32_t flags) {
    return qx::fx::c_boundary([&] { return functional_lut(lut, lutSize, start, end, factor, flags); });
}
