// The one place a sample size becomes a sample type.
#pragma once

#include <cstdint>
#include <utility>

namespace qx::client {

// Calls f with a value of the sample type of `bits`: uint16_t for 16-bit
// samples, uint8_t for every other size the caller has let through, e.g.
//   by_sample_type(engine.sample_bits(), [&](auto s) { return run<decltype(s)>(...); });
template <class F>
decltype(auto) by_sample_type(int32_t bits, F&& f) {
    if (bits == 16) return std::forward<F>(f)(uint16_t{});
    return std::forward<F>(f)(uint8_t{});
}

}  // namespace qx::client
