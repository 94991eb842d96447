// A sound server that stalls in the middle of a call, through the exported functions
// and the Linux backends that libhalvane.so ships. Each test has a private
// PulseAudio server of its own (scripts/lib/pulse-server) playing 1 kHz, and freezes
// it with SIGSTOP for longer than any single wait on it, just as the library sends one
// chosen request: the program puts a wrapper of that one libpulse function into the
// table through which the library calls libpulse (the library's code is the one that
// ships, unchanged) so that the freeze falls exactly on it, and a helper
// thread resumes the server later, which then carries out what it was sent.
//
// Every call returns within the bound the header states, and a start reported as 1
// captures; a start reported as 0 printed the failure line and left nothing running.
// Polls never wait on the server, and each running analyzer has one client thread.
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "CaseName.h"
#include "PrivatePulseServer.h"
#include "ProcessThreads.h"
#include "halvane.h"
#include "platform/pulse/PulseLibrary.h"

namespace halvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kRate = 44100;
constexpr double kTone = 1000.0;
constexpr int kBandCount = 3;
constexpr double kBands[kBandCount] = {250.0, 1000.0, 4000.0};
constexpr const char* kMonitor = "Monitor of Test_Sink";
constexpr const char* kStartFailure = "fail to DSCapture::Start()\n";

// The longest each call may wait on a server that does not answer, as the header
// states it, and what a loaded machine may add to it.
constexpr milliseconds kCreateBound(1500);
constexpr milliseconds kStartBound(4500);
constexpr milliseconds kStopBound(1000);
constexpr milliseconds kSlack(500);

// Longer than any single wait on the server (1 s for a request, 0.5 s to connect).
constexpr milliseconds kFreeze(1500);

// The requests a freeze can be put on.
enum class Step { None, Connect, ListSources, OpenStream, Uncork, Cork };

// Freezes the server once, as the armed request is sent, and resumes it kFreeze later.
class Stall {
public:
    void Arm(pid_t server, Step step) {
        server_ = server;
        hits_.store(0);
        armed_.store(step);
    }
    void Hit(Step step) {
        Step expected = step;
        if (!armed_.compare_exchange_strong(expected, Step::None)) return;
        kill(server_, SIGSTOP);
        hits_.fetch_add(1);
        const pid_t server = server_;
        resumer_ = std::thread([server] {
            std::this_thread::sleep_for(kFreeze);
            kill(server, SIGCONT);
        });
    }
    // Waits until the server has been resumed. The number of freezes made.
    int Join() {
        armed_.store(Step::None);
        if (resumer_.joinable()) resumer_.join();
        return hits_.load();
    }

private:
    std::atomic<Step> armed_{Step::None};
    std::atomic<int> hits_{0};
    pid_t server_ = 0;
    std::thread resumer_;
};

Stall stall;

// The libpulse functions the freezes are put on, in the table through which the
// library calls libpulse: each freezes the server when armed, then calls libpulse's own.
pulse::PulseFunctions real;

int Connect(pa_context* context, const char* server, pa_context_flags_t flags, const pa_spawn_api* api) {
    stall.Hit(Step::Connect);
    return real.pa_context_connect(context, server, flags, api);
}

pa_operation* ListSources(pa_context* context, pa_source_info_cb_t callback, void* userdata) {
    stall.Hit(Step::ListSources);
    return real.pa_context_get_source_info_list(context, callback, userdata);
}

int ConnectRecord(pa_stream* stream, const char* device, const pa_buffer_attr* attr, pa_stream_flags_t flags) {
    stall.Hit(Step::OpenStream);
    return real.pa_stream_connect_record(stream, device, attr, flags);
}

pa_operation* Cork(pa_stream* stream, int cork, pa_stream_success_cb_t callback, void* userdata) {
    stall.Hit(cork ? Step::Cork : Step::Uncork);
    return real.pa_stream_cork(stream, cork, callback, userdata);
}

// Loads libpulse as the library does and puts the wrappers in, once.
bool WrapPulse() {
    static const bool wrapped = [] {
        if (!pulse::LoadPulse()) return false;
        pulse::PulseFunctions& table = pulse::PulseFunctions::functions;
        real = table;
        table.pa_context_connect = &Connect;
        table.pa_context_get_source_info_list = &ListSources;
        table.pa_stream_connect_record = &ConnectRecord;
        table.pa_stream_cork = &Cork;
        return true;
    }();
    return wrapped;
}

}  // namespace
}  // namespace halvane

namespace halvane {
namespace {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

int DeviceIndex(HlvHandle h, const char* description) {
    for (int i = 0; i < HlvGetNumDevs(h); ++i) {
        const char* name = HlvGetDevName(h, i);
        if (name && std::strcmp(name, description) == 0) return i;
    }
    return -1;
}

// Whether a frame comes within `limit`.
bool FrameWithin(HlvHandle h, milliseconds limit) {
    double levels[kBandCount];
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (HlvGetSpect(h, levels)) return true;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
}

int Start(HlvHandle h, int device) { return HlvStart(h, device, kRate, kBandCount, kBands); }

// The exported call a freeze falls in.
enum class Call { Create, Start, Restart, Stop, Release };

struct StallCase {
    const char* name;
    Call call;
    Step step;
    milliseconds bound;
    // On the default device (an index out of range), which is decided at each start:
    // with the server frozen as it connects, the start goes to ALSA.
    bool onDefault = false;
};

void PrintTo(const StallCase& c, std::ostream* out) { test::PrintCase(c, out); }

class StalledServer : public ::testing::TestWithParam<StallCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(WrapPulse()) << "libpulse did not load";
        ASSERT_TRUE(server_.Start()) << "the private server did not start (see " << server_.Dir() << ")";
        ASSERT_TRUE(server_.Play(kTone)) << "the tone did not play (see " << server_.Dir() << ")";
        ASSERT_GT(server_.Pid(), 0);
    }
    void TearDown() override {
        stall.Join();
        HlvRelease(h_);
    }

    // Starts on the monitor, once the server has just woken up: it may first work
    // through what queued up while it was stopped, so a few tries are allowed.
    int StartAfterFreeze(int device) {
        int started = 0;
        for (int attempt = 0; attempt < 5 && !started; ++attempt) started = Start(h_, device);
        return started;
    }

    test::PrivatePulseServer server_;
    HlvHandle h_ = nullptr;
};

TEST_P(StalledServer, CallReturnsWithinItsBoundAndAStartReportedAsDoneCaptures) {
    const StallCase& c = GetParam();
    int device = -1;
    if (c.call != Call::Create) {
        h_ = HlvCreate();
        ASSERT_NE(h_, nullptr);
        device = DeviceIndex(h_, kMonitor);
        ASSERT_GE(device, 0) << kMonitor << " is not listed";
        if (c.onDefault) device = -1;
    }
    if (c.call == Call::Restart || c.call == Call::Stop || c.call == Call::Release) {
        ASSERT_EQ(Start(h_, device), 1);
        ASSERT_TRUE(FrameWithin(h_, milliseconds(3000))) << "no frame before the freeze";
    }

    stall.Arm(server_.Pid(), c.step);
    testing::internal::CaptureStdout();
    int started = -1;
    const auto begin = Clock::now();
    switch (c.call) {
        case Call::Create: h_ = HlvCreate(); break;
        case Call::Start:
        case Call::Restart: started = Start(h_, device); break;
        case Call::Stop: HlvStop(h_); break;
        case Call::Release:
            HlvRelease(h_);
            h_ = nullptr;
            break;
    }
    const auto took = Clock::now() - begin;
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(stall.Join(), 1) << "the freeze never fell on its request";
    EXPECT_LT(took, c.bound + kSlack) << Ms(took) << " ms";
    RecordProperty("call_ms", std::to_string(Ms(took)));

    if (c.call == Call::Create) {
        ASSERT_NE(h_, nullptr);
        return;
    }
    if (started == 1) {
        // The server has been resumed: what was reported as running captures.
        EXPECT_EQ(printed, "");
        EXPECT_TRUE(FrameWithin(h_, milliseconds(3000))) << "a start reported as 1 never delivered a frame";
        return;
    }
    if (started == 0) {
        EXPECT_EQ(printed, kStartFailure);
        double levels[kBandCount];
        EXPECT_EQ(HlvGetSpect(h_, levels), 0);
    }
    if (!h_) h_ = HlvCreate();
    ASSERT_NE(h_, nullptr);
    // Nothing half-open was left behind: the device starts and captures again.
    ASSERT_EQ(StartAfterFreeze(DeviceIndex(h_, kMonitor)), 1);
    EXPECT_TRUE(FrameWithin(h_, milliseconds(3000))) << "no frame after the server came back";
}

INSTANTIATE_TEST_SUITE_P(
    EveryWait, StalledServer,
    ::testing::Values(StallCase{"CreateWhileConnecting", Call::Create, Step::Connect, kCreateBound},
                      StallCase{"CreateWhileListing", Call::Create, Step::ListSources, kCreateBound},
                      StallCase{"StartWhileConnecting", Call::Start, Step::Connect, kStartBound},
                      StallCase{"StartWhileFindingTheSource", Call::Start, Step::ListSources, kStartBound},
                      StallCase{"StartWhileOpeningTheStream", Call::Start, Step::OpenStream, kStartBound},
                      StallCase{"StartWhileUncorking", Call::Start, Step::Uncork, kStartBound},
                      StallCase{"StartOnTheDefaultWhileConnecting", Call::Start, Step::Connect, kStartBound, true},
                      StallCase{"StartOnTheDefaultWhileOpeningTheStream", Call::Start, Step::OpenStream,
                                kStartBound, true},
                      StallCase{"StartOnTheDefaultWhileUncorking", Call::Start, Step::Uncork, kStartBound, true},
                      StallCase{"RestartOnTheDefaultWhileStoppingWhatRan", Call::Restart, Step::Cork, kStartBound,
                                true},
                      StallCase{"RestartWhileStoppingWhatRan", Call::Restart, Step::Cork, kStartBound},
                      StallCase{"StopWhileCorking", Call::Stop, Step::Cork, kStopBound},
                      StallCase{"ReleaseWhileCorking", Call::Release, Step::Cork, kStopBound}),
    test::CaseName<StallCase>);

class ServerCapture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start()) << "the private server did not start (see " << server_.Dir() << ")";
        ASSERT_TRUE(server_.Play(kTone)) << "the tone did not play (see " << server_.Dir() << ")";
    }
    test::PrivatePulseServer server_;
};

// One thread of the client library per running analyzer, from its start to its stop;
// the listing's thread ends before HlvCreate returns.
TEST_F(ServerCapture, OneClientThreadPerRunningAnalyzer) {
    const int base = test::ProcessThreads();
    HlvHandle a = HlvCreate();
    HlvHandle b = HlvCreate();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(test::ProcessThreadsSettling(base), base) << "after HlvCreate";
    const int device = DeviceIndex(a, kMonitor);
    ASSERT_EQ(Start(a, device), 1);
    EXPECT_EQ(test::ProcessThreadsSettling(base + 1), base + 1) << "one analyzer running";
    ASSERT_EQ(Start(b, DeviceIndex(b, kMonitor)), 1);
    EXPECT_EQ(test::ProcessThreadsSettling(base + 2), base + 2) << "two analyzers running";
    ASSERT_EQ(Start(a, device), 1);
    EXPECT_EQ(test::ProcessThreadsSettling(base + 2), base + 2) << "a restart replaces the thread";
    EXPECT_TRUE(FrameWithin(a, milliseconds(3000)));
    HlvStop(a);
    EXPECT_EQ(test::ProcessThreadsSettling(base + 1), base + 1) << "after HlvStop";
    HlvRelease(b);
    EXPECT_EQ(test::ProcessThreadsSettling(base), base) << "after HlvRelease";
    HlvRelease(a);
}

// Polls read the ring only: a server that stops answering holds none of them up, and
// once it answers again the frames come on.
TEST_F(ServerCapture, PollsNeverWaitOnAFrozenServer) {
    HlvHandle h = HlvCreate();
    ASSERT_NE(h, nullptr);
    const int device = DeviceIndex(h, kMonitor);
    ASSERT_EQ(Start(h, device), 1);
    ASSERT_TRUE(FrameWithin(h, milliseconds(3000)));

    const pid_t pid = server_.Pid();
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{pid};
    double levels[kBandCount];
    Clock::duration longest{};
    const auto end = Clock::now() + kFreeze;
    while (Clock::now() < end) {
        const auto begin = Clock::now();
        HlvGetSpect(h, levels);
        HlvGetSpect2(h, levels, 4096);
        HlvGetNumDevs(h);
        HlvGetDevName(h, device);
        longest = std::max(longest, Clock::now() - begin);
        std::this_thread::sleep_for(milliseconds(5));
    }
    kill(pid, SIGCONT);
    EXPECT_LT(longest, milliseconds(100)) << Ms(longest) << " ms";
    EXPECT_TRUE(FrameWithin(h, milliseconds(3000))) << "no frame once the server answered again";
    HlvRelease(h);
}

}  // namespace
}  // namespace halvane
