// The ALSA capture thread, through the Linux entry points that libhalvane.so ships,
// on the tests' capture plugin standing in for a sound card (AlsaTestCard.h): one
// thread per running capture, ended promptly by a stop; and a device whose poll
// descriptor keeps failing. That device delivers for 300 ms, then jams: no more
// frames, and its descriptor wakes the capture thread at once every time, reporting an
// error or failing outright. The ring fails as for a lost device, promptly, and the
// capture thread does not spin.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace halvane
