// The calling thread's progress callback, detached for nested work.
#pragma once

#include "qx/core.h"

namespace qx::client {

// Detaches the callback (at once, or at detach()) and puts it back on
// every path; the detached callback stays reachable for a client that
// reports its own progress through it.
class SilencedProgress {
public:
    SilencedProgress() { detach(); }
    struct Deferred {};
    explicit SilencedProgress(Deferred) {}
    SilencedProgress(const SilencedProgress&) = delete;
    SilencedProgress& operator=(const SilencedProgress&) = delete;
    ~SilencedProgress() { reattach(); }
    void detach() {
        if (detached_) return;
        KrnSwapProgressCallback(nullptr, nullptr, &callback_, &userData_);
        detached_ = true;
    }
    void reattach() {
        if (!detached_) return;
        KrnSwapProgressCallback(callback_, userData_, nullptr, nullptr);
        detached_ = false;
    }
    KrnProgressCallback callback() const { return callback_; }
    void* user_data() const { return userData_; }

private:
    bool detached_ = false;
    KrnProgressCallback callback_ = nullptr;
    void* userData_ = nullptr;
};

}  // namespace qx::client
