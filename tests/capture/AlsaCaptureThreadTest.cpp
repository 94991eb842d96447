// The ALSA capture thread, through the Linux backends that libhalvane.so ships,
// on the tests' capture plugin standing in for a sound card (AlsaTestCard.h): one
// thread per running capture, ended promptly by a stop; and a device whose poll
// descriptor keeps failing. That device delivers for 300 ms, then jams: no more
// frames, and its descriptor wakes the capture thread at once every time, reporting an
// error or failing outright. The ring fails as for a lost device, promptly, and the
// capture thread does not spin.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AlsaTestCard.h"
#include "CaptureHelpers.h"
#include "ProcessThreads.h"
#include "capture/DSCapture.h"

namespace halvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::PrivateAlsa;

constexpr milliseconds kJam(300);

double ProcessCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST(AlsaCaptureThread, OnePerRunningCaptureEndedPromptlyByAStop) {
    PrivateAlsa alsa;
    ASSERT_TRUE(alsa.Configure("pcm.card { type hw file \"DIR/tone.raw\" hint { show on description \"Card\" } }\n"));
    const int base = test::ProcessThreads();
    DSCapture first;
    DSCapture second;
    ASSERT_EQ(first.deviceCount, 1);
    EXPECT_EQ(test::ProcessThreadsSettling(base), base) << "after listing";
    ASSERT_TRUE(first.Start(0, 2 * PrivateAlsa::kRate, PrivateAlsa::kRate));
    EXPECT_EQ(test::ProcessThreadsSettling(base + 1), base + 1) << "one capture running";
    ASSERT_TRUE(second.Start(-1, 2 * PrivateAlsa::kRate, PrivateAlsa::kRate));
    EXPECT_EQ(test::ProcessThreadsSettling(base + 2), base + 2) << "two captures running";
    EXPECT_EQ(test::CaptureSamples(first, 4410, PrivateAlsa::kRate).size(), 4410u);
    for (DSCapture* capture : {&first, &second}) {
        const auto stopping = Clock::now();
        capture->Stop();
        EXPECT_LT(Clock::now() - stopping, milliseconds(100));
    }
    EXPECT_EQ(test::ProcessThreadsSettling(base), base) << "after both stopped";
}

struct JamCase {
    const char* name;
    const char* poll;  // the plugin's jam_poll
};

void PrintTo(const JamCase& c, std::ostream* out) { *out << c.name; }

class JammedPoll : public ::testing::TestWithParam<JamCase> {};

TEST_P(JammedPoll, FailsTheRingAsALostDeviceWithoutSpinning) {
    PrivateAlsa alsa;
    ASSERT_TRUE(alsa.Configure(std::string("pcm.jams { type hw file \"DIR/tone.raw\" jam_ms ") +
                               std::to_string(kJam.count()) + " jam_poll \"" + GetParam().poll +
                               "\" hint { show on description \"Jams\" } }\n"));
    DSCapture capture;
    const int index = test::DeviceIndex(capture, "Jams");
    ASSERT_GE(index, 0);
    const auto started = Clock::now();
    ASSERT_TRUE(capture.Start(index, 2 * PrivateAlsa::kRate, PrivateAlsa::kRate));
    EXPECT_EQ(test::CaptureSamples(capture, 4410, PrivateAlsa::kRate).size(), 4410u) << "before the jam";

    std::this_thread::sleep_until(started + kJam);
    const double cpuAtJam = ProcessCpuSeconds();
    ASSERT_TRUE(test::WaitUntilGone(capture)) << "the ring never failed";
    EXPECT_LT(Clock::now() - started, kJam + milliseconds(1000));
    // A second after the jam, the capture thread has used a fraction of it: a spinning
    // thread would have used all of it.
    std::this_thread::sleep_until(started + kJam + milliseconds(1000));
    EXPECT_LT(ProcessCpuSeconds() - cpuAtJam, 0.5);

    const auto stopping = Clock::now();
    capture.Stop();
    EXPECT_LT(Clock::now() - stopping, milliseconds(200));
}

INSTANTIATE_TEST_SUITE_P(AlsaCapture, JammedPoll,
                         ::testing::Values(JamCase{"PollReportsAnError", "error"}, JamCase{"PollFails", "fail"}),
                         [](const ::testing::TestParamInfo<JamCase>& row) { return std::string(row.param.name); });

// What the device does 300 ms into capture, and what a host polling every 50 ms then
// sees: a suspend of 3 s (the stream resumed where it was, or prepared afresh where it
// cannot be resumed, after prepares refused with ESTRPIPE while the card still sleeps)
// and an overrun are recovered, the state stays 1 and frames come
// back by themselves within 1.5 s of the device's return, without the capture thread
// spinning meanwhile; a device unplugged reads 2 within a second.
struct DeviceEventCase {
    const char* name;
    const char* options;  // the plugin's
    milliseconds away;    // how long the device delivers nothing
    bool lost;
};

void PrintTo(const DeviceEventCase& c, std::ostream* out) { *out << c.name; }

class DeviceEvent : public ::testing::TestWithParam<DeviceEventCase> {};

TEST_P(DeviceEvent, RecoversWhatPassesAndReadsLostWhatDoesNot) {
    const DeviceEventCase& c = GetParam();
    constexpr milliseconds kAt(300);
    PrivateAlsa alsa;
    ASSERT_TRUE(alsa.Configure(std::string("pcm.card { type hw file \"DIR/tone.raw\" ") + c.options +
                               " hint { show on description \"Card\" } }\n"));
    DSCapture capture;
    const int index = test::DeviceIndex(capture, "Card");
    ASSERT_GE(index, 0);
    const auto started = Clock::now();
    ASSERT_TRUE(capture.Start(index, 2 * PrivateAlsa::kRate, PrivateAlsa::kRate));
    if (c.lost) {
        std::this_thread::sleep_until(started + kAt);
        std::ofstream(alsa.Dir() + "/unplugged") << "\n";
    }

    // Polls as a host does every 50 ms, taking every whole frame of 150 samples.
    std::vector<int16_t> frame(150);
    const auto back = started + kAt + c.away;
    int worstState = 1;
    int framesWhileAway = 0;
    bool drainedAway = false;
    Clock::time_point firstBack{};
    Clock::time_point lostAt{};
    const double cpuBefore = ProcessCpuSeconds();
    double cpuAway = 0.0;
    const auto end = back + milliseconds(3000);
    while (Clock::now() < end) {
        int got = 0;
        while (capture.Read(frame.data(), 2 * 150)) ++got;
        const auto now = Clock::now();
        const int state = capture.State();
        if (state != 1 && worstState == 1) {
            worstState = state;
            lostAt = now;
        }
        // What the ring held from before the device went may be drained late on a busy
        // machine: only frames after the first poll that found none count as arriving.
        if (now > started + kAt + milliseconds(200) && now < back) {
            if (drainedAway) framesWhileAway += got;
            if (got == 0) drainedAway = true;
        }
        if (now >= back && got > 0 && firstBack == Clock::time_point{}) firstBack = now;
        if (now < back) cpuAway = ProcessCpuSeconds() - cpuBefore;
        if (c.lost && state == 2) break;
        std::this_thread::sleep_for(milliseconds(50));
    }
    if (c.lost) {
        EXPECT_EQ(worstState, 2) << "the unplugged device was never taken as lost";
        if (worstState == 2) {
            EXPECT_LE(lostAt - (started + kAt), milliseconds(1000))
                << "lost " << std::chrono::duration<double, std::milli>(lostAt - started - kAt).count()
                << " ms after the unplug";
        }
        return;
    }
    EXPECT_EQ(worstState, 1) << "taken as lost after "
                             << std::chrono::duration<double, std::milli>(lostAt - started).count() << " ms";
    ASSERT_NE(firstBack, Clock::time_point{}) << "no frame came back";
    EXPECT_LE(firstBack - back, milliseconds(1500))
        << "frames came back " << std::chrono::duration<double, std::milli>(firstBack - back).count()
        << " ms after the device";
    if (c.away > milliseconds(0)) {
        // Nothing arrives while the device is away, and the thread waits rather than spins.
        EXPECT_LE(framesWhileAway, 10);
        EXPECT_LT(cpuAway, 0.25 * std::chrono::duration<double>(c.away).count());
    }
}

INSTANTIATE_TEST_SUITE_P(
    AlsaCapture, DeviceEvent,
    ::testing::Values(DeviceEventCase{"SuspendedAndResumed", "suspend_ms 300 suspend_for_ms 3000", milliseconds(3000),
                                      false},
                      DeviceEventCase{"SuspendedAndPreparedAfresh", "suspend_ms 300 suspend_for_ms 3000 resume false",
                                      milliseconds(3000), false},
                      DeviceEventCase{"SuspendedAndPreparedOnceAwake",
                                      "suspend_ms 300 suspend_for_ms 3000 resume false asleep_prepare_fails true",
                                      milliseconds(3000), false},
                      DeviceEventCase{"Overrun", "overrun_ms 300", milliseconds(0), false},
                      DeviceEventCase{"Unplugged", "gone \"DIR/unplugged\"", milliseconds(0), true}),
    [](const ::testing::TestParamInfo<DeviceEventCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvane
