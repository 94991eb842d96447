// Pauses and losses of the sound server through the exported functions, each test
// against a private server of its own playing 1 kHz into its null sink, with the host
// polling every 50 ms. A server stopped by a signal for 3 s, or its sink suspended for
// 3 s, is not a loss: the state stays 1 all along and frames come back by themselves
// soon after the pause ends. A killed server is: the state reads 2 within a second,
// and the retry that the header shows (while the state is not 1, HlvStart again once a
// second) captures again once the server is back. And a host pinned to a core that
// three busy loops share still gets the frames the clock delivers, promptly.
//
// Every figure is judged against the clock this test measured; each line of output
// says what was measured, so that a run on a loaded machine shows why it failed.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

constexpr int kToneBand = 1;  // 1000 Hz, the tone the server plays
constexpr const char* kMonitor = "Monitor of Test_Sink";
constexpr double kFramesPerSecond = test::kHostRate / 150.0;
constexpr milliseconds kHostPoll(50);
constexpr milliseconds kPause(3000);
// After a pause ends, frames come back within this.
constexpr milliseconds kBackWithin(1500);
// After a kill, the state reads 2 within this.
constexpr milliseconds kLossWithin(1000);

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int Drain(HlvHandle h) {
    double levels[test::kHostBandCount];
    int frames = 0;
    while (HlvGetSpect(h, levels)) ++frames;
    return frames;
}

// What a host polling every 50 ms saw over a stretch.
struct Watch {
    int frames = 0;
    int worstState = 1;           // a state other than 1, when one was seen
    Clock::time_point firstFrame;  // the first poll that drained a frame
    bool anyFrame = false;
};

// Polls every kHostPoll until `end`, or until the first frame when `untilFrame`.
Watch PollUntil(HlvHandle h, Clock::time_point end, bool untilFrame) {
    Watch watch;
    while (Clock::now() < end) {
        const int got = Drain(h);
        const Clock::time_point now = Clock::now();
        const int state = HlvGetState(h);
        if (state != 1 && watch.worstState == 1) watch.worstState = state;
        if (got > 0) {
            if (!watch.anyFrame) watch.firstFrame = now;
            watch.anyFrame = true;
            watch.frames += got;
            if (untilFrame) break;
        }
        std::this_thread::sleep_for(kHostPoll);
    }
    return watch;
}

class ServerPauses : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start()) << "the private server did not start (see " << server_.Dir() << ")";
        ASSERT_TRUE(server_.Play(1000.0)) << "the tone did not play (see " << server_.Dir() << ")";
    }

    void StartOnMonitor(test::HostAnalyzer& analyzer) {
        const int device = analyzer.Device(kMonitor);
        ASSERT_GE(device, 0) << kMonitor << " is not listed";
        ASSERT_EQ(analyzer.Start(device), 1);
        ASSERT_TRUE(test::WaitUntilBandLeads(analyzer.Handle(), kToneBand, milliseconds(5000)))
            << "the tone never led";
    }

    bool Signal(int signal) { return server_.Pid() > 0 && kill(server_.Pid(), signal) == 0; }

    test::PrivatePulseServer server_;
};

struct PauseCase {
    const char* name;
    bool suspend;  // the sink suspended; else the server stopped by SIGSTOP
};

void PrintTo(const PauseCase& c, std::ostream* out) { *out << c.name; }

class Pause : public ServerPauses, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(Pause, KeepsStateOneAndFramesComeBackByThemselves) {
    test::HostAnalyzer analyzer;
    ASSERT_NO_FATAL_FAILURE(StartOnMonitor(analyzer));
    const HlvHandle h = analyzer.Handle();
    PollUntil(h, Clock::now() + milliseconds(300), false);

    const bool suspend = GetParam().suspend;
    ASSERT_TRUE(suspend ? server_.Pactl("suspend-sink testsink 1") == 0 : Signal(SIGSTOP));
    const Clock::time_point paused = Clock::now();
    // What was on its way when the pause began may still be drained at first.
    PollUntil(h, paused + milliseconds(300), false);
    const Watch during = PollUntil(h, paused + kPause, false);
    const Clock::time_point resuming = Clock::now();
    ASSERT_TRUE(suspend ? server_.Pactl("suspend-sink testsink 0") == 0 : Signal(SIGCONT));
    const Watch after = PollUntil(h, resuming + milliseconds(5000), true);
    const Watch later = PollUntil(h, Clock::now() + milliseconds(1000), false);

    const double paused_ms = Ms(resuming - paused);
    const double back_ms = after.anyFrame ? Ms(after.firstFrame - resuming) : -1.0;
    std::printf("paused %.0f ms; %d frames in its last %.0f ms; frames back %.0f ms after it ended; "
                "%d frames in the second after; states %d, %d, %d\n",
                paused_ms, during.frames, paused_ms - 300.0, back_ms, later.frames, during.worstState,
                after.worstState, later.worstState);
    // The pause took hold: the ring stood still.
    EXPECT_LE(during.frames, 0.05 * kFramesPerSecond * (paused_ms - 300.0) / 1000.0);
    EXPECT_EQ(during.worstState, 1) << "the state turned " << during.worstState << " during the pause";
    EXPECT_EQ(after.worstState, 1);
    EXPECT_EQ(later.worstState, 1);
    ASSERT_TRUE(after.anyFrame) << "no frame within 5 s of the pause's end";
    EXPECT_LE(after.firstFrame - resuming, kBackWithin) << back_ms << " ms";
    EXPECT_TRUE(test::WaitUntilBandLeads(h, kToneBand, milliseconds(3000))) << "the tone did not lead again";
}

INSTANTIATE_TEST_SUITE_P(Server, Pause,
                         ::testing::Values(PauseCase{"ServerStopped", false}, PauseCase{"SinkSuspended", true}),
                         [](const ::testing::TestParamInfo<PauseCase>& row) { return std::string(row.param.name); });

// The contrast: a server that is killed is a loss, seen within a second by the same
// host; the header's retry then starts capture again once a server answers.
TEST_F(ServerPauses, KilledServerReadsLostAndTheHeadersRetryCapturesOnceItIsBack) {
    test::HostAnalyzer analyzer;
    ASSERT_NO_FATAL_FAILURE(StartOnMonitor(analyzer));
    const HlvHandle h = analyzer.Handle();
    const int device = analyzer.Device(kMonitor);
    ASSERT_TRUE(Signal(SIGKILL));
    const Clock::time_point killed = Clock::now();
    int state = 1;
    while (state == 1 && Clock::now() - killed < milliseconds(5000)) {
        Drain(h);
        state = HlvGetState(h);
        if (state == 1) std::this_thread::sleep_for(kHostPoll);
    }
    const double lost_ms = Ms(Clock::now() - killed);
    std::printf("state %d %.0f ms after the kill\n", state, lost_ms);
    EXPECT_EQ(state, 2);
    EXPECT_LE(Clock::now() - killed, kLossWithin);

    // The host's loop: poll every 50 ms; while the state is not 1, start again once a
    // second. A failed start leaves the state 0, and the loop goes on trying.
    testing::internal::CaptureStdout();
    int tries = 0;
    Clock::time_point lastTry = Clock::now() - milliseconds(1000);
    Clock::time_point back{};
    bool serverBack = false;
    int frames = 0;
    const Clock::time_point end = Clock::now() + milliseconds(8000);
    while (Clock::now() < end && frames < 50) {
        if (!serverBack && Clock::now() - killed >= milliseconds(2500)) {
            server_.Stop();
            ASSERT_TRUE(server_.Start());
            ASSERT_TRUE(server_.Play(1000.0));
            back = Clock::now();
            serverBack = true;
        }
        if (HlvGetState(h) != 1 && Clock::now() - lastTry >= milliseconds(1000)) {
            lastTry = Clock::now();
            ++tries;
            analyzer.Start(device);
        }
        frames += Drain(h);
        std::this_thread::sleep_for(kHostPoll);
    }
    testing::internal::GetCapturedStdout();
    std::printf("%d starts tried; %d frames, the last %.0f ms after the server came back\n", tries, frames,
                serverBack ? Ms(Clock::now() - back) : -1.0);
    EXPECT_GE(tries, 2) << "the loop stopped trying after a failed start";
    EXPECT_EQ(HlvGetState(h), 1);
    EXPECT_GE(frames, 50) << "no capture after the server came back";
}

// Three busy loops on one core, and a host pinned to it (the library's threads, made
// by HlvStart, inherit the pinning): the host's polls take the frames the clock
// delivers, and no drain of the waiting frames takes long.
class BusyCore : public ServerPauses {
protected:
    void TearDown() override {
        for (const pid_t pid : loops_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
    }

    // Pins this thread to the last processor it may use; false when it cannot.
    bool PinToOneCore() {
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return false;
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
            if (!CPU_ISSET(cpu, &saved_)) continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) return false;
            pinned_ = true;
            core_ = cpu;
            return true;
        }
        return false;
    }

    // A busy loop at normal priority on the host's core.
    bool StartBusyLoop() {
        const std::string core = std::to_string(core_);
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            execlp("taskset", "taskset", "-c", core.c_str(), "sh", "-c", "while :; do :; done",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        loops_.push_back(pid);
        return true;
    }

    std::vector<pid_t> loops_;
    cpu_set_t saved_;
    bool pinned_ = false;
    int core_ = -1;
};

TEST_F(BusyCore, HostSharingItsCoreWithThreeBusyLoopsGetsTheFramesPromptly) {
#ifdef HALVANE_UNDER_EMULATOR
    GTEST_SKIP() << "under an emulator the host runs many times slower than the machine it shares the core on";
#endif
    ASSERT_TRUE(PinToOneCore());
    test::HostAnalyzer analyzer;
    ASSERT_NO_FATAL_FAILURE(StartOnMonitor(analyzer));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(StartBusyLoop());
    const HlvHandle h = analyzer.Handle();
    // The loops take the core first.
    std::this_thread::sleep_for(milliseconds(300));
    Drain(h);

    // A host redrawing every 10 ms for 3 s.
    int frames = 0;
    Clock::duration longest{};
    const Clock::time_point from = Clock::now();
    while (Clock::now() - from < milliseconds(3000)) {
        const Clock::time_point begin = Clock::now();
        frames += Drain(h);
        const Clock::duration took = Clock::now() - begin;
        if (took > longest) longest = took;
        std::this_thread::sleep_for(milliseconds(10));
    }
    const double elapsed = Ms(Clock::now() - from);
    const double delivered = elapsed / 1000.0 * kFramesPerSecond;
    std::printf("core %d: %d frames in %.0f ms, of %.0f the clock delivered (%.0f %%); longest drain %.1f ms\n",
                core_, frames, elapsed, delivered, 100.0 * frames / delivered, Ms(longest));
    EXPECT_GE(frames, 0.9 * delivered);
    EXPECT_LE(longest, milliseconds(50));
}

}  // namespace
}  // namespace halvane
