// The seam's Sleep and GetTickCount on POSIX systems, doing what the kernel's do on
// Windows.
#include <errno.h>
#include <stdint.h>
#include <time.h>

#include "platform/seam/DirectSoundCapture.h"

// 0 returns at once; anything else sleeps that many milliseconds. The capture device
// yields with Sleep(0) before it asks for the ring's position, for the platform's audio
// engine on Windows; here the ring's filling thread publishes without a lock and needs
// no yield, and a sched_yield would hand the host's time slice to whatever else shares
// its processor at every poll, so that a host on a busy core falls behind the ring.
void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) return;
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
