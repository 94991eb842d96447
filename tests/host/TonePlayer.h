// A tone that a test writes itself, sample by sample, into a sink of a private sound
// server through pacat.
#pragma once

#include <fcntl.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace halvane::test {

// Plays a tone, chosen and changed by the test while it plays, into one stereo sink: a
// writer thread keeps a player's pipe full with 10 ms blocks of the current tone. The
// pipe is kept small so that a change reaches the sink within a few tens of
// milliseconds.
class TonePlayer {
public:
    // `application`: the application name the player's stream carries (a plain word).
    TonePlayer(const std::string& sink, int rate, const std::string& application = "halvane-tone") : rate_(rate) {
        const std::string command = "exec pacat -d " + sink + " --latency-msec=20 --format=s16le --rate=" +
                                    std::to_string(rate) + " --channels=2 --raw --client-name=" + application +
                                    " --property=application.name=" + application;
        pipe_ = popen(command.c_str(), "w");
        if (!pipe_) return;
        fcntl(fileno(pipe_), F_SETPIPE_SZ, 4096);
        writer_ = std::thread([this] { Write(); });
    }
    ~TonePlayer() {
        done_ = true;
        if (writer_.joinable()) writer_.join();
        if (pipe_) pclose(pipe_);
    }
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    bool Playing() const { return pipe_ && !failed_; }

    // From the next block on: a sine of `hz` at `amplitude` (0: silence) on both channels.
    void Set(double hz, double amplitude) { Set(hz, amplitude, amplitude); }
    // Likewise, at `left` on the first channel and `right` on the second.
    void Set(double hz, double left, double right) {
        hz_ = hz;
        left_ = left;
        right_ = right;
        ++generation_;
    }

private:
    static constexpr double kPi = 3.14159265358979323846;

    void Write() {
        const int block = rate_ / 100;
        std::vector<int16_t> frames(static_cast<size_t>(2 * block));
        long n = 0;
        int generation = -1;
        while (!done_) {
            if (generation != generation_) {
                generation = generation_;
                n = 0;
            }
            const double hz = hz_;
            const double left = left_;
            const double right = right_;
            for (int i = 0; i < block; ++i, ++n) {
                const double phase = std::sin(2.0 * kPi * hz * static_cast<double>(n) / rate_);
                frames[static_cast<size_t>(2 * i)] = static_cast<int16_t>(std::lround(left * phase));
                frames[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(std::lround(right * phase));
            }
            if (fwrite(frames.data(), sizeof(int16_t), frames.size(), pipe_) != frames.size() || fflush(pipe_) != 0) {
                failed_ = true;
                return;
            }
        }
    }

    const int rate_;
    FILE* pipe_ = nullptr;
    std::thread writer_;
    std::atomic<bool> done_{false};
    std::atomic<bool> failed_{false};
    std::atomic<double> hz_{1000.0};
    std::atomic<double> left_{0.0};
    std::atomic<double> right_{0.0};
    std::atomic<int> generation_{0};
};

}  // namespace halvane::test
