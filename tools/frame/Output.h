// Standard output written with care: nothing is lost or cut, a write that fails is
// reported, and a reader that stops reading (a full pipe) never holds the program past
// its deadline.
#ifndef HALVANE_TOOLS_OUTPUT_H
#define HALVANE_TOOLS_OUTPUT_H

#include <chrono>
#include <string>

namespace tools {

// False when standard output is closed (then `error` says so): a descriptor 1 that
// something else opens later must never receive the program's output.
bool OutputIsOpen(std::string& error);

// Writes what stdio holds for standard output; false with the reason in `error`.
bool FlushStdout(std::string& error);

class Output {
public:
    using Clock = std::chrono::steady_clock;

    // Writes to standard output (file descriptor 1, past any stdio buffer).
    Output() = default;

    // Waits for room no later than `deadline` (Clock::time_point::max(): no deadline).
    void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

    // Writes all of `text`, waiting for room until the deadline. False when the write
    // failed (then Error() says why, and nothing more is written) or the deadline came.
    bool Write(const std::string& text) { return Write(text, deadline_); }
    // With a deadline of its own (what puts the terminal back outlives the program's).
    bool Write(const std::string& text, Clock::time_point deadline);

    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }

private:
    Clock::time_point deadline_ = Clock::time_point::max();
    std::string error_;
};

}  // namespace tools

#endif
