// The C boundary of every toolkit client: an export runs its body here, so
// nothing but a result code ever leaves it (no exception, no abort).
#pragma once

#include <cstdint>
#include <utility>

#include "qx/utilities.h"

namespace qx::client {

// A body that throws (in practice only std::bad_alloc from a standard
// container) reports the shortage as the toolkit's memory failure.
template <class Body>
int32_t c_boundary(Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return FX_ERR_NO_MEMORY;
    }
}

}  // namespace qx::client
