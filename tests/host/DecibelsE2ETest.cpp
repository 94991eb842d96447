// Decibels and capture state through the exported functions and the library's Linux
// entry points, against a private PulseAudio server: full-scale tones and tones 6 dB
// down at band centres from 63 Hz to 12 kHz, at 44100 Hz and 48000 Hz, read 0 and -6 dB
// in their bands; silence reads far below in every band; HlvGetFrame's levels are
// HlvGetSpect2's bit for bit on the same stream; the state goes 0, 1, 2 when the server
// is killed, and 1 again after a new start.
//
// The tones are written by this program, sample by sample, into a player feeding a
// null sink of the tone's own rate, the same on both channels (the server averages
// them into the mono capture): the sink's monitor then carries them exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "HostAnalyzer.h"
#include "PrivatePulseServer.h"
#include "TonePlayer.h"
#include "halvane.h"

namespace halvane {
namespace {

using test::TonePlayer;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kBandCount = 5;
constexpr double kBands[kBandCount] = {63.0, 250.0, 1000.0, 4000.0, 12000.0};

// A host's analyzer, started with the five bands at a rate of the test's choice.
class Analyzer : public test::HostAnalyzer {
public:
    int Start(int device, int rate) { return HlvStart(Handle(), device, rate, kBandCount, kBands); }

    // Each band's mean power in dB over `window` of frames, after `skip`; every frame
    // is taken as it comes, as a host draining on each redraw. Empty when the frames
    // stop coming.
    std::vector<double> MeanDecibels(milliseconds skip, milliseconds window) {
        std::vector<double> sum(kBandCount, 0.0);
        double levels[kBandCount];
        double decibels[kBandCount];
        int frames = 0;
        const auto from = Clock::now() + skip;
        const auto to = from + window;
        while (Clock::now() < to) {
            while (HlvGetFrame(Handle(), levels, decibels, 150)) {
                if (Clock::now() < from) continue;
                ++frames;
                for (int b = 0; b < kBandCount; ++b) sum[static_cast<size_t>(b)] += std::pow(10.0, decibels[b] / 10.0);
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        if (frames < 10) return {};
        for (double& s : sum) s = 10.0 * std::log10(s / frames);
        return sum;
    }
};

std::string Describe(const std::vector<double>& db) {
    std::string out;
    for (size_t b = 0; b < db.size(); ++b)
        out += std::to_string(static_cast<int>(kBands[b])) + " Hz: " + std::to_string(db[b]) + " dB  ";
    return out;
}

class Decibels : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(server_.Start()) << "the private server did not start (see " << server_.Dir() << ")";
    }

    test::PrivatePulseServer server_;
};

struct RateCase {
    int rate;
    const char* sink;     // the null sink of that rate
    const char* monitor;  // its monitor's description
    bool load;            // the sink is loaded by the test
};

TEST_F(Decibels, TonesAtTheBandCentresReadZeroAndMinusSixDecibels) {
    const RateCase rates[] = {
        {44100, "testsink", "Monitor of Test_Sink", false},
        {48000, "sink48", "Monitor of Sink_48k", true},
    };
    for (const RateCase& r : rates) {
        SCOPED_TRACE(std::to_string(r.rate) + " Hz");
        if (r.load) {
            ASSERT_EQ(server_.Pactl(std::string("load-module module-null-sink sink_name=") + r.sink +
                                    " sink_properties=device.description=Sink_48k rate=48000 channels=2 >/dev/null"),
                      0);
        }
        TonePlayer player(r.sink, r.rate);
        ASSERT_TRUE(player.Playing());
        // An idle null sink renders in long blocks until it is woken once the player is on.
        std::this_thread::sleep_for(milliseconds(100));
        server_.Pactl(std::string("suspend-sink ") + r.sink + " 1");
        server_.Pactl(std::string("suspend-sink ") + r.sink + " 0");

        Analyzer analyzer;  // made after the sink, so that it lists its monitor
        const int device = analyzer.Device(r.monitor);
        ASSERT_GE(device, 0) << r.monitor << " is not listed";
        ASSERT_EQ(analyzer.Start(device, r.rate), 1);
        for (int band = 0; band < kBandCount; ++band) {
            for (const double down : {0.0, 6.0}) {
                SCOPED_TRACE(std::to_string(kBands[band]) + " Hz, " + std::to_string(down) + " dB down");
                player.Set(kBands[band], 32767.0 * std::pow(10.0, -down / 20.0));
                // The change reaches the band within a tenth of a second on an idle
                // machine; the band settles within 30 cycles of its centre (half a
                // second at 63 Hz). On a busy machine the tone may arrive later: the
                // reading counts once two windows in a row agree within 0.05 dB.
                const milliseconds settle(100 + static_cast<int>(40000.0 / kBands[band]));
                std::vector<double> db = analyzer.MeanDecibels(settle, milliseconds(300));
                for (int more = 0; more < 4 && db.size() == static_cast<size_t>(kBandCount); ++more) {
                    const std::vector<double> next = analyzer.MeanDecibels(milliseconds(0), milliseconds(300));
                    const bool steady = next.size() == db.size() &&
                                        std::fabs(next[static_cast<size_t>(band)] - db[static_cast<size_t>(band)]) < 0.05;
                    db = next;
                    if (steady) break;
                }
                ASSERT_EQ(db.size(), static_cast<size_t>(kBandCount)) << "the frames stopped";
                EXPECT_NEAR(db[static_cast<size_t>(band)], -down, 0.25) << Describe(db);
                ASSERT_TRUE(player.Playing());
            }
        }
    }
}

TEST_F(Decibels, SilenceReadsBelowMinus80InEveryBand) {
    Analyzer analyzer;
    const int device = analyzer.Device("Silence");
    ASSERT_GE(device, 0);
    ASSERT_EQ(analyzer.Start(device, 44100), 1);
    const std::vector<double> db = analyzer.MeanDecibels(milliseconds(600), milliseconds(300));
    ASSERT_EQ(db.size(), static_cast<size_t>(kBandCount));
    for (int b = 0; b < kBandCount; ++b) EXPECT_LT(db[static_cast<size_t>(b)], -80.0) << Describe(db);
}

// Two analyzers on the silent source hear the same stream, all zeros, wherever each
// joined it; with the dither drawn from the same seed for each, a frame of one through
// HlvGetSpect2 and of the other through HlvGetFrame must match bit for bit.
TEST_F(Decibels, FrameLevelsAreGetSpect2sBitForBit) {
    Analyzer spect2;
    Analyzer frame;
    const int device = spect2.Device("Silence");
    ASSERT_GE(device, 0);
    ASSERT_EQ(spect2.Start(device, 44100), 1);
    ASSERT_EQ(frame.Start(frame.Device("Silence"), 44100), 1);
    constexpr int kFrames = 100;
    int compared = 0;
    bool finite = true;
    const auto end = Clock::now() + milliseconds(5000);
    unsigned seed = 1;
    double a[kBandCount];
    double b[kBandCount];
    double decibels[kBandCount];
    while (compared < kFrames && Clock::now() < end) {
        std::srand(seed);
        if (!HlvGetSpect2(spect2.Handle(), a, 150)) {
            std::this_thread::sleep_for(milliseconds(5));
            continue;
        }
        // The second waits for its frame: it reads the same dither when it comes.
        while (true) {
            std::srand(seed);
            if (HlvGetFrame(frame.Handle(), b, decibels, 150)) break;
            ASSERT_LT(Clock::now(), end) << "the second analyzer had no frame";
            std::this_thread::sleep_for(milliseconds(2));
        }
        ++seed;
        ++compared;
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "frame " << compared;
        for (double v : a) finite = finite && std::isfinite(v);
    }
    EXPECT_EQ(compared, kFrames);
    EXPECT_TRUE(finite);
}

TEST_F(Decibels, StateGoesLostWhenTheServerIsKilledAndRunsAgainAfterANewStart) {
    Analyzer analyzer;
    // The silent source delivers from the start; an idle sink's monitor may take seconds.
    const int device = analyzer.Device("Silence");
    ASSERT_GE(device, 0);
    EXPECT_EQ(HlvGetState(analyzer.Handle()), 0);
    ASSERT_EQ(analyzer.Start(device, 44100), 1);
    EXPECT_EQ(HlvGetState(analyzer.Handle()), 1);
    ASSERT_EQ(analyzer.MeanDecibels(milliseconds(100), milliseconds(200)).size(), static_cast<size_t>(kBandCount));
    EXPECT_EQ(HlvGetState(analyzer.Handle()), 1);

    ASSERT_EQ(kill(server_.Pid(), SIGKILL), 0);
    const auto killed = Clock::now();
    double levels[kBandCount];
    int state = 1;
    while (state == 1 && Clock::now() - killed < milliseconds(3000)) {
        while (HlvGetSpect(analyzer.Handle(), levels)) {
        }
        state = HlvGetState(analyzer.Handle());
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(state, 2);
    // The loss is seen on the next poll, not by waiting for the ring to freeze.
    EXPECT_LT(Clock::now() - killed, milliseconds(1000));
    EXPECT_EQ(HlvGetSpect(analyzer.Handle(), levels), 0);
    EXPECT_EQ(HlvGetState(analyzer.Handle()), 2);

    testing::internal::CaptureStdout();
    EXPECT_EQ(analyzer.Start(device, 44100), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(HlvGetState(analyzer.Handle()), 0);

    server_.Stop();
    ASSERT_TRUE(server_.Start());
    ASSERT_EQ(analyzer.Start(device, 44100), 1);
    EXPECT_EQ(HlvGetState(analyzer.Handle()), 1);
    EXPECT_EQ(analyzer.MeanDecibels(milliseconds(100), milliseconds(200)).size(), static_cast<size_t>(kBandCount));
    EXPECT_EQ(HlvGetState(analyzer.Handle()), 1);
    HlvStop(analyzer.Handle());
    EXPECT_EQ(HlvGetState(analyzer.Handle()), 0);
}

}  // namespace
}  // namespace halvane
