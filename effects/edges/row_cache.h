// A few rows of a bitmap kept by row number, read through a row engine on
// first use; for loops that look at a small window of rows moving down.
#pragma once

#include <cstdint>

#include "common/guards.h"
#include "qx/utilities.h"

namespace qx::fx::edges {

template <class T>
class RowCache {
public:
    static constexpr int32_t kMaxSlots = 8;

    RowCache(const char* module, int32_t line)
        : blocks_{{module, line}, {module, line}, {module, line}, {module, line},
                  {module, line}, {module, line}, {module, line}, {module, line}} {}

    // `slots` rows of `bytes` bytes each; false when an allocation fails.
    bool allocate(HROWENGINE engine, int32_t slots, int64_t bytes) {
        engine_ = engine;
        slots_ = slots;
        for (int32_t i = 0; i < slots; ++i) {
            if (!blocks_[i].allocate_bytes(bytes)) return false;
            rows_[i] = -1;
        }
        return true;
    }

    // Row `row` (0 .. Height-1); *result receives the read's code on failure.
    const T* get(int32_t row, int32_t* result) {
        const int32_t slot = row % slots_;
        if (rows_[slot] != row) {
            const int32_t r = UtlRowRead(engine_, blocks_[slot].get(), row, 0, 0);
            if (r != FX_SUCCESS) {
                rows_[slot] = -1;
                *result = r;
                return nullptr;
            }
            rows_[slot] = row;
        }
        return blocks_[slot].get();
    }

private:
    HROWENGINE engine_ = nullptr;
    int32_t slots_ = 0;
    TrackedBlock<T> blocks_[kMaxSlots];
    int32_t rows_[kMaxSlots] = {};
};

}  // namespace qx::fx::edges
