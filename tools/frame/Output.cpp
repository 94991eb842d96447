/*
 * Writes text to descriptor 1 and keeps the first error, after which Write refuses further text.
 * Outside Windows, each pass waits with poll for room and then writes a small chunk, so a reader
 * that has stopped can't block the call in write itself. These writes bypass stdio, so text still
 * held by stdout has to be flushed first to come out in order.
 */
#include "Output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Signals.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace tools {

bool FlushStdout(std::string& error) {
    // ferror also reports a failure from an earlier write to stdout, which a successful flush now
    // would hide.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    error = std::strerror(errno);
    return false;
}

#ifdef _WIN32

bool OutputIsOpen(std::string&) { return true; }

bool Output::Write(const std::string& text, Clock::time_point) {
    if (Failed()) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const int wrote = _write(1, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (wrote < 0) {
            error_ = std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

#else

namespace {

// A pipe that polls writable has room for this much at least, so a write of it never
// blocks.
constexpr std::size_t kChunk = 512;

}  // namespace

bool OutputIsOpen(std::string& error) {
    // F_GETFD only asks for the descriptor's flags, so it tests whether 1 is open without writing
    // or changing anything.
    if (fcntl(1, F_GETFD) != -1) return true;
    error = std::strerror(errno);
    return false;
}

bool Output::Write(const std::string& text, Clock::time_point deadline) {
    if (Failed()) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            timeout = static_cast<int>(std::min<long long>(left, 1000000));
        }
        pollfd out{1, POLLOUT, 0};
        const int ready = poll(&out, 1, timeout);
        // A signal ends the write only if a stop was requested; otherwise the loop works out the
        // remaining time again.
        if (ready < 0 && errno == EINTR) {
            if (StopRequested()) return false;
            continue;
        }
        if (ready == 0) return false;  // the deadline came first
        // poll reports a closed descriptor in revents and not through errno, so the reason is
        // taken from EBADF directly.
        if (ready > 0 && (out.revents & POLLNVAL)) {
            error_ = std::strerror(EBADF);
            return false;
        }
        // A text of 1300 bytes goes out as 512, 512 and 276 when each write is taken whole, with a
        // new poll before each.
        const ssize_t wrote = write(1, text.data() + done, std::min(kChunk, text.size() - done));
        if (wrote < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            error_ = std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

#endif

}  // namespace tools
