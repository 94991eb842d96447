// The lines the tools write without waiting: against pipes that a reader has stopped
// reading, has closed, or that another pipe has replaced under the descriptor.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "LineWriter.h"

namespace {

using Clock = tools::LineWriter::Clock;

// A pipe, optionally filled to the brim as a reader that stopped reading leaves it.
class Pipe {
public:
    explicit Pipe(bool full) {
        // A write to a pipe whose reader is gone fails (EPIPE) instead of ending the test.
        std::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(pipe(ends_), 0);
        if (!full) return;
        fcntl(ends_[1], F_SETPIPE_SZ, 4096);
        const int flags = fcntl(ends_[1], F_GETFL);
        fcntl(ends_[1], F_SETFL, flags | O_NONBLOCK);
        const std::string block(512, 'x');
        while (write(ends_[1], block.data(), block.size()) > 0) filler_ += block.size();
        fcntl(ends_[1], F_SETFL, flags);
    }
    ~Pipe() {
        CloseReader();
        close(ends_[1]);
    }
    int Writer() const { return ends_[1]; }
    void CloseReader() {
        if (ends_[0] >= 0) close(ends_[0]);
        ends_[0] = -1;
    }
    // Reads until `done` holds for what was read past the filler, or `seconds` pass.
    template <typename Done>
    std::string ReadUntil(Done done, double seconds = 5) {
        fcntl(ends_[0], F_SETFL, fcntl(ends_[0], F_GETFL) | O_NONBLOCK);
        std::string text;
        const Clock::time_point end =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (Clock::now() < end) {
            char buffer[4096];
            const ssize_t got = read(ends_[0], buffer, sizeof buffer);
            if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
            const std::string past = text.size() > filler_ ? text.substr(filler_) : std::string();
            if (done(past)) return past;
            if (got <= 0) usleep(1000);
        }
        return text.size() > filler_ ? text.substr(filler_) : std::string();
    }

private:
    int ends_[2] = {-1, -1};
    std::size_t filler_ = 0;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LineWriter, PostsToAFullPipeNeverWaitAndTheLatestLinesGoOutWholeInOrder) {
    Pipe pipe(true);
    tools::LineWriter writer(pipe.Writer(), 3);
    // Posting must not wait for the reader: done on another thread, so that a post
    // that waits fails here instead of hanging the test.
    auto posted = std::async(std::launch::async, [&writer] {
        for (int i = 0; i < 200; ++i) writer.Post("line " + std::to_string(i) + "\n");
    });
    const bool done = posted.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!done) pipe.CloseReader();  // frees a post held up in a write
    ASSERT_TRUE(done) << "a post waited for the reader";

    const std::string text =
        pipe.ReadUntil([](const std::string& past) { return past.find("line 199\n") != std::string::npos; });
    EXPECT_TRUE(writer.Finish(Clock::now() + std::chrono::seconds(5)));
    // At most the line the writer was held up in and the three waiting behind it.
    const std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 3u) << text;
    EXPECT_LE(lines.size(), 4u) << text;
    const std::vector<std::string> last(lines.end() - 3, lines.end());
    EXPECT_EQ(last, (std::vector<std::string>{"line 197", "line 198", "line 199"})) << text;
    if (lines.size() == 4) {
        EXPECT_EQ(lines[0].compare(0, 5, "line "), 0) << text;
    }
}

TEST(LineWriter, AWriteThatFailsIsReportedAndEndsTheWriting) {
    Pipe pipe(false);
    tools::LineWriter writer(pipe.Writer(), 3);
    pipe.CloseReader();
    writer.Post("nobody reads this\n");
    EXPECT_FALSE(writer.Finish(Clock::now() + std::chrono::seconds(5)));
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ(writer.Error(), std::strerror(EPIPE));
    writer.Post("nor this\n");  // dropped
    EXPECT_EQ(writer.Error(), std::strerror(EPIPE));
}

TEST(LineWriter, FinishGivesUpAtItsDeadlineWhileTheReaderDoesNotRead) {
    Pipe pipe(true);
    tools::LineWriter writer(pipe.Writer(), 3);
    writer.Post("waits\n");
    EXPECT_FALSE(writer.Finish(Clock::now() + std::chrono::milliseconds(200)));
    EXPECT_FALSE(writer.Failed());
}

TEST(LineWriter, WritesWhereTheDescriptorPointedWhenItWasMade) {
    Pipe first(false), second(false);
    const int descriptor = dup(first.Writer());
    tools::LineWriter writer(descriptor, 3);
    // As a start of capture points standard output elsewhere for a while.
    dup2(second.Writer(), descriptor);
    writer.Post("to the first\n");
    EXPECT_EQ(first.ReadUntil([](const std::string& past) { return !past.empty(); }), "to the first\n");
    EXPECT_TRUE(writer.Finish(Clock::now() + std::chrono::seconds(5)));
    close(descriptor);
    EXPECT_EQ(second.ReadUntil([](const std::string&) { return false; }, 0.2), "");
}

}  // namespace

#endif
