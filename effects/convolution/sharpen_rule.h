// The unsharp mask's sample rule, in double precision as it is defined and
// in 16-bit integers for 8-bit samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qx::fx::sharpen {

// A difference whose scaled size exceeds the threshold is applied, reduced
// by it; the result is clamped in double before it becomes an integer, so a
// huge amount saturates instead of overflowing.
struct Rule {
    double gain;  // amount / 100
    int64_t threshold;
    double maxValue;
    bool applies(int64_t d) const { return std::fabs(static_cast<double>(d) * gain) > static_cast<double>(threshold); }
    int64_t operator()(int64_t s, int64_t b) const {
        const int64_t d = s - b;
        const double scaled = static_cast<double>(d) * gain;
        if (!(std::fabs(scaled) > static_cast<double>(threshold))) return s;
        const int64_t sign = d > 0 ? 1 : (d < 0 ? -1 : 0);
        const double v = ((scaled + static_cast<double>(s)) - static_cast<double>(sign * threshold)) + 0.5;
        return static_cast<int64_t>(std::clamp(v, 0.0, maxValue));
    }
};

// The rule on 8-bit samples in 16-bit lanes. With d = s - b and A the
// amount, the exact value s + d A / 100 - sign(d) threshold + 1/2 rounds
// down to s + (q - threshold) for d > 0, q = floor((d A + 50) / 100), and to
// s - (q - threshold) for d < 0, q = ceil((|d| A - 50) / 100) =
// floor((|d| A + 49) / 100); |d| at or below the largest difference the
// rule leaves alone keeps s, and the sum is clamped. That is the double
// rule's result wherever its rounding errors, far below the 1/100 steps of
// the exact value, cannot cross an integer: for every d when 25 divides A
// (the double steps are then exact) or 4 does (the exact value is then
// never an integer). The call uses it only where it gives every entry of
// the double rule's table.
//
// |d| A / 100 = |d| whole + |d| part / 100 with whole = A / 100 and
// part = A % 100, and floor(y / 100) for y < 43690 is the high half of
// y x 41944 shifted by 6 (41944 / 2^22 exceeds 1 / 100 by less than
// 1 / (100 y)). An addition of 256 or more saturates every sample, and so
// does a product |d| whole of 1024 or more: whole stops at 1024 and |d| at
// the first value whose product reaches 1024, which keeps every step in
// 16 bits.
struct FixedRule {
    uint16_t whole = 0;      // min(A / 100, 1024)
    uint16_t part = 0;       // A % 100
    uint16_t cap = 255;      // |d| beyond which the result saturates
    uint16_t leftAlone = 0;  // the largest |d| that keeps its sample
    uint16_t threshold = 0;

    static FixedRule of(int64_t amount, const Rule& rule) {
        FixedRule f;
        f.whole = static_cast<uint16_t>(std::min<int64_t>(amount / 100, 1024));
        f.part = static_cast<uint16_t>(amount % 100);
        f.cap = f.whole == 0 ? 255 : static_cast<uint16_t>(std::min(255, (1024 + f.whole - 1) / f.whole));
        f.threshold = static_cast<uint16_t>(rule.threshold);
        // |d| x gain grows with |d| in double precision too: the rule
        // applies above one |d| and nowhere below it.
        while (f.leftAlone < 255 && !rule.applies(f.leftAlone + 1)) ++f.leftAlone;
        return f;
    }

    // Branch-free, in lanes of 16 bits: `negative` is all ones where d < 0,
    // and x ^ negative - negative is then -x.
    uint8_t operator()(uint8_t original, uint8_t blurred) const {
        const auto d = static_cast<int16_t>(int16_t{original} - int16_t{blurred});
        const auto negative = static_cast<uint16_t>(d >> 15);
        const auto size = static_cast<uint16_t>((static_cast<uint16_t>(d) ^ negative) - negative);
        const uint16_t m = size < cap ? size : cap;
        const auto y = static_cast<uint16_t>(m * part + 50 + negative);
        const auto high = static_cast<uint16_t>((static_cast<uint32_t>(y) * 41944u) >> 16);
        const auto q = static_cast<uint16_t>(m * whole + (high >> 6));
        auto add = static_cast<uint16_t>(q - threshold);
        add = add < 256 ? add : uint16_t{256};
        add = size > leftAlone ? add : uint16_t{0};
        const auto v = static_cast<int16_t>(original + static_cast<int16_t>((add ^ negative) - negative));
        return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
};

}  // namespace qx::fx::sharpen
