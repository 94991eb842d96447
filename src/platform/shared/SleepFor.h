// What the kernel's Sleep and GetTickCount do, for the Linux entry points, which
// define them with these. Sleep: 0 yields the rest of the time slice, anything
// else sleeps that many milliseconds.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <sched.h>
#include <time.h>

#include "platform/dsound.h"

namespace halvane::platform {

inline void SleepFor(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec wait;
    wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// What the kernel's GetTickCount gives: milliseconds of the monotonic clock, wrapping.
inline DWORD TickCount() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

}  // namespace halvane::platform
