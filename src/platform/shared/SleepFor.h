// What the kernel's Sleep does, for the Linux entry points, which define Sleep with
// it: 0 yields the rest of the time slice, anything else sleeps that many
// milliseconds.
#pragma once

#include <errno.h>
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

}  // namespace halvane::platform
