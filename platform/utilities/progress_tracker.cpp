// The progress tracker of effects that do not report through the row
// engine. The caller's 32-byte block may come from a non-zeroed allocation,
// so UtlProgressInit writes all of it; fields are copied in and out with
// memcpy because nothing is promised about the block's alignment.
#include <cstring>

#include "qx/utilities.h"

namespace {

struct Tracker {
    uint32_t tag;          // kTag once initialised
    int32_t last_reported; // kNone before the first report
    int32_t reports;       // callbacks made
    uint32_t unused[5];
};
static_assert(sizeof(Tracker) == UTL_PROGRESS_TRACKER_SIZE);

constexpr uint32_t kTag = 0x4B525450u;
constexpr int32_t kNone = INT32_MIN;

Tracker load(const void* block) {
    Tracker t;
    std::memcpy(&t, block, sizeof t);
    return t;
}

void store(void* block, const Tracker& t) { std::memcpy(block, &t, sizeof t); }

}  // namespace

QX_API int32_t UtlProgressInit(void* tracker) {
    if (tracker == nullptr) return FX_ERR_NULL_ARGUMENT;
    Tracker t{};
    t.tag = kTag;
    t.last_reported = kNone;
    store(tracker, t);
    return FX_SUCCESS;
}

// Only a call that reaches a callback counts as reported: a value stepped
// while the callback is detached is delivered once it is back.
QX_API int32_t UtlProgressStep(void* tracker, int32_t percent) {
    if (tracker == nullptr) return FX_ERR_NULL_ARGUMENT;
    Tracker t = load(tracker);
    if (t.tag != kTag) return FX_ERR_INVALID_PARAMETER;
    if (t.last_reported == percent) return FX_SUCCESS;
    void* userData = nullptr;
    const KrnProgressCallback callback = KrnGetProgressCallback(&userData);
    if (callback == nullptr) return FX_SUCCESS;
    t.last_reported = percent;
    ++t.reports;
    store(tracker, t);
    return callback(percent, userData);
}
