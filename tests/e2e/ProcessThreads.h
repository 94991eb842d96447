// The number of threads this process runs now, from /proc: the end-to-end tests count
// the threads that capture adds and check that a stop ends them.
#pragma once

#include <filesystem>

namespace halvane::test {

inline int ProcessThreads() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

}  // namespace halvane::test
