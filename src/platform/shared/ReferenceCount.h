// The reference count of a capture device: one reference from Open, one more for each
// buffer while it lives, all dropped on whichever thread lets them go.
#pragma once

#include <atomic>

#include "platform/seam/DirectSoundCapture.h"

namespace halvane::platform {

class ReferenceCount {
public:
    void Add() { count_.fetch_add(1, std::memory_order_relaxed); }

    // Drops one reference and says how many are left. The last drop sees everything
    // done under the others, so the owner may delete itself when this returns 0.
    ULONG Drop() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    std::atomic<ULONG> count_{1};
};

}  // namespace halvane::platform
