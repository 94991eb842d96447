// Lines written to a descriptor by a thread of their own, so that whoever posts them
// never waits: a reader that stops reading (a full pipe, a terminal stopped with
// Ctrl-S) costs lines, never time. Each line is written whole and in order; while the
// thread is held up, at most `depth` lines wait, and a new one pushes out the oldest.
#ifndef HALVANE_TOOLS_LINE_WRITER_H
#define HALVANE_TOOLS_LINE_WRITER_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace tools {

class LineWriter {
public:
    using Clock = std::chrono::steady_clock;

    // Writes to a duplicate of `descriptor`, taken now: what is later pointed at the
    // descriptor itself does not receive these lines.
    LineWriter(int descriptor, std::size_t depth);
    // Lines still waiting are dropped; one being written may still go out.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Never waits. Dropped once a write has failed.
    void Post(std::string line);

    // Waits until every line posted is written, a write fails, or `deadline` comes;
    // true when every line was written.
    bool Finish(Clock::time_point deadline);

    // After a failed write (then nothing more is written): true, and the reason.
    bool Failed() const;
    std::string Error() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tools

#endif
