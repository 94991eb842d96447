// Real faults through the exported functions, each test against a private PulseAudio
// server of its own (scripts/lib/pulse-server) playing 1 kHz into its null sink: the
// server killed during capture, the captured device removed, a host that stops
// polling for longer than the ring holds, two analyzers capturing on two threads, and
// eight started and stopped over and over on eight threads.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostAnalyzer.h"
#include "PrivatePulseServer.h"
#include "halvane.h"

namespace halvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kRate = test::kHostRate;
constexpr int kBandCount = test::kHostBandCount;
constexpr int kToneBand = 1;  // 1000 Hz, the tone the server plays
constexpr double kTone = 1000.0;
constexpr const char* kMonitor = "Monitor of Test_Sink";
// 44100 Hz in frames of 150 samples.
constexpr int kFramesPerSecond = kRate / 150;

// Once a fault has happened and the ring holds nothing more to take, polls return 0
// within this; and no single poll ever takes longer.
constexpr milliseconds kPrompt(100);

// The faults strike with this much audio waiting unread.
constexpr milliseconds kBacklog(200);

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The most frames waiting after `waited` unread since the last drain, as measured (a
// busy machine may sleep longer than asked), with a tenth of a second of room for
// what the server still held.
int BacklogFrames(Clock::duration waited) {
    return static_cast<int>(kFramesPerSecond * (Ms(waited) / 1000.0 + 0.1));
}

using Analyzer = test::HostAnalyzer;

// What a stretch of polling saw.
struct Tally {
    int frames = 0;
    int toneOnTop = 0;
    bool finite = true;

    void Add(const double* levels) {
        ++frames;
        int top = 0;
        for (int i = 0; i < kBandCount; ++i) {
            if (!std::isfinite(levels[i])) finite = false;
            if (levels[i] > levels[top]) top = i;
        }
        if (top == kToneBand) ++toneOnTop;
    }
};

// Takes every frame waiting, as a host does on each redraw.
int Drain(HlvHandle h, Tally& tally) {
    double levels[kBandCount];
    int frames = 0;
    while (HlvGetSpect(h, levels)) {
        tally.Add(levels);
        ++frames;
    }
    return frames;
}

// Polls for `duration` as a host redrawing a hundred times a second.
Tally Listen(HlvHandle h, milliseconds duration) {
    Tally tally;
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        Drain(h, tally);
        std::this_thread::sleep_for(milliseconds(10));
    }
    return tally;
}

// Polls until the tone's band has led 50 frames in a row (the null sink may take a
// moment to pass the tone on). False when `limit` passes first.
bool WaitForTone(HlvHandle h, milliseconds limit) { return test::WaitUntilBandLeads(h, kToneBand, limit); }

// Polls without pause for `watch` after a fault at `fault`, timing every call.
struct AfterFault {
    int frames = 0;              // frames still delivered after the fault
    bool endsWithZeros = false;  // the last poll returned 0
    Clock::duration settled{};   // fault to the first poll of the final run of 0s
    Clock::duration longestCall{};
    long calls = 0;
};

AfterFault PollAfterFault(HlvHandle h, Clock::time_point fault, milliseconds watch) {
    AfterFault seen;
    double levels[kBandCount];
    Clock::time_point firstZero{};
    bool inZeros = false;
    const auto end = fault + watch;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        const int got = HlvGetSpect(h, levels);
        const auto done = Clock::now();
        ++seen.calls;
        if (done - now > seen.longestCall) seen.longestCall = done - now;
        if (got) {
            ++seen.frames;
            inZeros = false;
        } else {
            if (!inZeros) firstZero = now;
            inZeros = true;
            // A short pause between empty polls keeps the measure fine-grained without
            // spinning the loop thread off the processor.
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    seen.endsWithZeros = inZeros;
    if (inZeros) seen.settled = firstZero - fault;
    return seen;
}

std::string Describe(const AfterFault& seen) {
    std::ostringstream out;
    out << seen.frames << " frames after the fault, settled after " << Ms(seen.settled)
        << " ms, longest call " << Ms(seen.longestCall) << " ms over " << seen.calls << " calls";
    return out.str();
}

// A private server playing the tone; each test has one.
class RealFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start()) << "the private server did not start (see " << server_.Dir() << ")";
        ASSERT_TRUE(server_.Play(kTone)) << "the tone did not play (see " << server_.Dir() << ")";
    }

    // Starts `analyzer` on the monitor and waits until it hears the tone.
    void StartOnMonitor(Analyzer& analyzer, int* device) {
        *device = analyzer.Device(kMonitor);
        ASSERT_GE(*device, 0) << kMonitor << " is not listed";
        ASSERT_EQ(analyzer.Start(*device), 1);
        ASSERT_TRUE(WaitForTone(analyzer.Handle(), milliseconds(5000))) << "the tone never led";
    }

    // One second of polling hears the tone in nearly every frame, at about the rate the
    // device delivers. A busy machine may end the window late: the count is judged
    // against the window measured, with up to half a ring of backlog at its start.
    static void ExpectHearsTheTone(HlvHandle h, const char* when) {
        const Clock::time_point from = Clock::now();
        const Tally tally = Listen(h, milliseconds(1000));
        const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
        EXPECT_GE(tally.frames, kFramesPerSecond * 2 / 3) << when << ": in " << seconds << " s";
        EXPECT_LE(tally.frames, kFramesPerSecond * (seconds + 0.5)) << when << ": in " << seconds << " s";
        EXPECT_GE(tally.toneOnTop, tally.frames * 9 / 10)
            << when << ": " << tally.toneOnTop << " of " << tally.frames;
        EXPECT_TRUE(tally.finite) << when;
    }

    test::PrivatePulseServer server_;
};

TEST_F(RealFaults, ServerKilledEndsFramesPromptlyAndANewStartCapturesOnceItIsBack) {
    Analyzer analyzer;
    int device = -1;
    ASSERT_NO_FATAL_FAILURE(StartOnMonitor(analyzer, &device));
    const pid_t pid = server_.Pid();
    ASSERT_GT(pid, 0);

    // A backlog of a fifth of a second waits at the kill: it may still be drained, or
    // dropped once the loss is seen; either way no more frames come after it.
    Tally before;
    Drain(analyzer.Handle(), before);
    const auto drained = Clock::now();
    std::this_thread::sleep_for(kBacklog);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    const auto killed = Clock::now();
    const AfterFault seen = PollAfterFault(analyzer.Handle(), killed, milliseconds(1500));
    RecordProperty("after_kill", Describe(seen));
    EXPECT_TRUE(seen.endsWithZeros) << Describe(seen);
    EXPECT_LE(seen.settled, kPrompt) << Describe(seen);
    EXPECT_LE(seen.longestCall, kPrompt) << Describe(seen);
    EXPECT_LE(seen.frames, BacklogFrames(killed - drained)) << Describe(seen);

    // With no server, a new start fails within its bounded wait and says so.
    testing::internal::CaptureStdout();
    auto begin = Clock::now();
    EXPECT_EQ(analyzer.Start(device), 0);
    EXPECT_LT(Clock::now() - begin, milliseconds(2000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fail to DSCapture::Start()\n");
    double levels[kBandCount];
    EXPECT_EQ(HlvGetSpect(analyzer.Handle(), levels), 0);

    // The server back at the same address: the device listed at creation opens again.
    server_.Stop();
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(server_.Play(kTone));
    begin = Clock::now();
    ASSERT_EQ(analyzer.Start(device), 1);
    EXPECT_LT(Clock::now() - begin, milliseconds(2000));
    ASSERT_TRUE(WaitForTone(analyzer.Handle(), milliseconds(5000))) << "no tone after the restart";
    ExpectHearsTheTone(analyzer.Handle(), "after the restart");
}

// The module number of the null sink that carries the test sink, or "".
std::string NullSinkModule(test::PrivatePulseServer& server) {
    std::string modules;
    if (server.Pactl("list short modules", &modules) != 0) return "";
    std::istringstream lines(modules);
    std::string line;
    while (std::getline(lines, line)) {
        // NUMBER <tab> NAME <tab> ARGUMENTS
        std::istringstream fields(line);
        std::string number, name;
        if (fields >> number >> name && name == "module-null-sink" &&
            line.find("sink_name=testsink") != std::string::npos)
            return number;
    }
    return "";
}

TEST_F(RealFaults, CapturedDeviceRemovedEndsFramesPromptly) {
    Analyzer analyzer;
    int device = -1;
    ASSERT_NO_FATAL_FAILURE(StartOnMonitor(analyzer, &device));
    const std::string module = NullSinkModule(server_);
    ASSERT_FALSE(module.empty()) << "no null sink module is listed";

    Tally before;
    Drain(analyzer.Handle(), before);
    const auto drained = Clock::now();
    std::this_thread::sleep_for(kBacklog);
    // The server drops the monitor, and with it the stream, while answering this.
    ASSERT_EQ(server_.Pactl("unload-module " + module), 0);
    const auto removed = Clock::now();
    const AfterFault seen = PollAfterFault(analyzer.Handle(), removed, milliseconds(1500));
    RecordProperty("after_removal", Describe(seen));
    EXPECT_TRUE(seen.endsWithZeros) << Describe(seen);
    EXPECT_LE(seen.settled, kPrompt) << Describe(seen);
    EXPECT_LE(seen.longestCall, kPrompt) << Describe(seen);
    // At most the backlog and what arrived while the removal ran.
    EXPECT_LE(seen.frames, BacklogFrames(removed - drained)) << Describe(seen);

    // The gone device does not open again; stopping and releasing are as usual.
    testing::internal::CaptureStdout();
    EXPECT_EQ(analyzer.Start(device), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fail to DSCapture::Start()\n");
    HlvStop(analyzer.Handle());
    HlvStop(analyzer.Handle());
    double levels[kBandCount];
    EXPECT_EQ(HlvGetSpect(analyzer.Handle(), levels), 0);
}

TEST_F(RealFaults, HostStalledLongerThanTheRingDrainsAgainAndTheLevelsRecover) {
    Analyzer analyzer;
    int device = -1;
    ASSERT_NO_FATAL_FAILURE(StartOnMonitor(analyzer, &device));
    Tally before;
    Drain(analyzer.Handle(), before);

    // Two and a half seconds without a poll: the one-second ring laps twice over. The
    // first poll finds the lap and analyses none of it; reading goes on from half a
    // ring behind the writer, a backlog of half a ring plus what arrives while it is
    // drained (on a busy machine, a good deal).
    std::this_thread::sleep_for(milliseconds(2500));
    double levels[kBandCount];
    EXPECT_EQ(HlvGetSpect(analyzer.Handle(), levels), 0) << "the lap went unnoticed";
    EXPECT_EQ(HlvGetState(analyzer.Handle()), 1) << "a lapped ring is no lost device";
    Tally backlog;
    const auto begin = Clock::now();
    const int drained = Drain(analyzer.Handle(), backlog);
    const auto took = Clock::now() - begin;
    RecordProperty("backlog_frames", drained);
    RecordProperty("backlog_ms", std::to_string(Ms(took)));
    EXPECT_GE(drained, static_cast<int>(kFramesPerSecond * 0.45));
    EXPECT_LE(drained, static_cast<int>(kFramesPerSecond * (0.55 + Ms(took) / 1000.0)))
        << "drained in " << Ms(took) << " ms";
    EXPECT_TRUE(backlog.finite);

    // Within two seconds the tone leads again, and stays on top at the usual rate.
    ASSERT_TRUE(WaitForTone(analyzer.Handle(), milliseconds(2000))) << "the tone did not lead again";
    ExpectHearsTheTone(analyzer.Handle(), "after the stall");
}

TEST_F(RealFaults, TwoAnalyzersOnTwoThreadsEachHearTheTone) {
    struct Heard {
        int device = -1;
        int started = 0;
        bool led = false;
        Tally tally;
        Clock::time_point from, to;  // when the tally began and ended
    };
    Heard heard[2];
    auto listen = [](Heard* out) {
        Analyzer analyzer;
        out->device = analyzer.Device(kMonitor);
        if (out->device < 0) return;
        out->started = analyzer.Start(out->device);
        if (!out->started) return;
        out->led = WaitForTone(analyzer.Handle(), milliseconds(5000));
        if (!out->led) return;
        out->from = Clock::now();
        out->tally = Listen(analyzer.Handle(), milliseconds(1500));
        out->to = Clock::now();
    };
    std::thread first(listen, &heard[0]);
    std::thread second(listen, &heard[1]);
    first.join();
    second.join();

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("analyzer " + std::to_string(i));
        const Heard& h = heard[i];
        ASSERT_GE(h.device, 0) << kMonitor << " is not listed";
        ASSERT_EQ(h.started, 1);
        ASSERT_TRUE(h.led) << "the tone never led";
        // Each analyzer has its own stream of frames: as many as the clock delivered
        // while it listened, less what the server and the ring still held at the end
        // (a stream shared between the two would give each about half). A busy machine
        // may end the window late: the count is judged against the window measured,
        // with at most a ring of backlog waiting at its start.
        const double seconds = std::chrono::duration<double>(h.to - h.from).count();
        EXPECT_GE(h.tally.frames, kFramesPerSecond * (seconds - 0.5)) << "in " << seconds << " s";
        EXPECT_LE(h.tally.frames, kFramesPerSecond * (seconds + 1.0)) << "in " << seconds << " s";
        EXPECT_GE(h.tally.toneOnTop, h.tally.frames * 9 / 10)
            << h.tally.toneOnTop << " of " << h.tally.frames;
        EXPECT_TRUE(h.tally.finite);
    }
    // The two tallies overlapped for most of their length: the analyzers ran at once.
    const Clock::time_point overlapFrom = std::max(heard[0].from, heard[1].from);
    const Clock::time_point overlapTo = std::min(heard[0].to, heard[1].to);
    EXPECT_GE(overlapTo - overlapFrom, milliseconds(1000));
}

// Eight hosts' threads at once, each making analyzers one after another: it lists the
// devices, starts on the monitor, polls until frames come, starts again while it runs,
// polls again and stops. Every start captures. In the ThreadSanitizer tree the
// connections, streams and loop threads coming and going side by side are watched
// for races in the library's own code.
TEST_F(RealFaults, EightAnalyzersStartedAndStoppedOnEightThreadsEachCapture) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 3;
    constexpr int kStartsPerRound = 2;
    constexpr int kFrames = 10;  // enough to show a start captures
    struct Rounds {
        int listed = 0;
        int started = 0;
        int captured = 0;
    };
    Rounds rounds[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([out = &rounds[t]] {
            for (int round = 0; round < kRounds; ++round) {
                Analyzer analyzer;
                const int device = analyzer.Device(kMonitor);
                if (device < 0) continue;
                ++out->listed;
                for (int start = 0; start < kStartsPerRound; ++start) {
                    if (analyzer.Start(device) != 1) continue;
                    ++out->started;
                    double levels[kBandCount];
                    int frames = 0;
                    const auto end = Clock::now() + milliseconds(10000);
                    while (frames < kFrames && Clock::now() < end) {
                        if (HlvGetSpect(analyzer.Handle(), levels)) {
                            ++frames;
                        } else {
                            std::this_thread::sleep_for(milliseconds(5));
                        }
                    }
                    if (frames == kFrames) ++out->captured;
                }
                HlvStop(analyzer.Handle());
                EXPECT_EQ(HlvGetState(analyzer.Handle()), 0);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(rounds[t].listed, kRounds) << kMonitor << " is not listed";
        EXPECT_EQ(rounds[t].started, kRounds * kStartsPerRound);
        EXPECT_EQ(rounds[t].captured, kRounds * kStartsPerRound);
    }
}

}  // namespace
}  // namespace halvane
