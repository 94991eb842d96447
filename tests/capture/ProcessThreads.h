// The number of threads this process runs, from /proc: the end-to-end tests count the
// threads that capture adds and check that a stop ends them.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

namespace halvane::test {

inline int ProcessThreads() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// The count once it is `expected`, or after half a second. A thread that has been
// joined may still be listed for a moment until the kernel has reaped it (longer
// under an emulator); a thread still running stays listed, and the count stays off.
inline int ProcessThreadsSettling(int expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    int count = ProcessThreads();
    while (count != expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = ProcessThreads();
    }
    return count;
}

}  // namespace halvane::test
