// Work split into tasks over the core's pool of workers (KrnParallelFor),
// with a C++ callable as the task.
#pragma once

#include <cstdint>
#include <type_traits>

#include "qx/core.h"

namespace qx::client {

namespace detail {

// Nothing may leave a task but a result code: the core calls it from C.
template <class F>
int32_t QX_CALLBACK run_parallel_task(int32_t task, int32_t worker, void* context) {
    try {
        return (*static_cast<F*>(context))(task, worker);
    } catch (...) {
        return FX_ERR_NO_MEMORY;
    }
}

}  // namespace detail

// Runs f(task, worker) -> int32_t for task 0 .. count-1 on up to `threads`
// threads (worker 0 is the calling thread); the result of the
// lowest-numbered task that did not return 1, or 1. See KrnParallelFor.
template <class F>
int32_t parallel_for(int32_t count, int32_t threads, F&& f) {
    using Task = std::remove_reference_t<F>;
    return KrnParallelFor(count, threads, &detail::run_parallel_task<Task>,
                          const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace qx::client

#include "qx/utilities.h"

namespace qx::client {

namespace detail {

template <class F>
int32_t QX_CALLBACK run_band_work(HROWBAND band, int32_t first, int32_t last, int32_t worker, void* context) {
    try {
        return (*static_cast<F*>(context))(band, first, last, worker);
    } catch (...) {
        return FX_ERR_NO_MEMORY;
    }
}

}  // namespace detail

// Runs f(band, first, last, worker) -> int32_t over the bands of rows
// first .. last-1 of a begun engine; see UtlRowRunBands.
template <class F>
int32_t run_bands(HROWENGINE engine, int32_t first, int32_t last, int32_t halo, int32_t threads, F&& f) {
    using Work = std::remove_reference_t<F>;
    return UtlRowRunBands(engine, first, last, halo, threads, &detail::run_band_work<Work>,
                          const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace qx::client
