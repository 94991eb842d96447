// The seam's Sleep and GetTickCount on Linux, doing what the kernel's do on Windows.
#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <time.h>

#include "platform/seam/DirectSoundCapture.h"

// 0 yields the rest of the time slice; anything else sleeps that many milliseconds.
void Sleep(DWORD milliseconds) {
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

// Milliseconds of the monotonic clock, wrapping at 2^32.
DWORD GetTickCount() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}
