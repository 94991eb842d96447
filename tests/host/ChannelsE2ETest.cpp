// Channels and the library's own mix through the exported functions, on a private
// PulseAudio server and on PipeWire's pulse server alike: the library opens the
// monitor of a stereo sink in its two channels and mixes them itself, so that a
// full-scale 1 kHz sine on both channels reads 0 dB and on one channel -6.02 dB on
// both servers (each server's own mix to mono differs), through HlvStart as through
// channel 0; channel 1 and 2 hear the first and the second channel alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "HostAnalyzer.h"
#include "PrivatePulseServer.h"
#include "TonePlayer.h"
#include "halvane.h"

#ifndef HALVANE_PIPEWIRE_SERVER_SCRIPT
#error "HALVANE_PIPEWIRE_SERVER_SCRIPT names scripts/lib/pipewire-server"
#endif

namespace halvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kRate = 44100;
constexpr double kBand = 1000.0;
constexpr double kFullScale = 32767.0;
// Below this a channel hears nothing of the tone: the dither alone reads far lower.
constexpr double kNothingDb = -60.0;

// PulseAudio's idle null sink renders in long blocks until it is suspended and resumed
// once the player is on; PipeWire's needs no waking, and loses the player's second
// channel when its sink is suspended and resumed.
struct PulseAudio {
    static constexpr const char* kScript = HALVANE_PULSE_SERVER_SCRIPT;
    static constexpr bool kWakeSink = true;
};
struct PipeWire {
    static constexpr const char* kScript = HALVANE_PIPEWIRE_SERVER_SCRIPT;
    static constexpr bool kWakeSink = false;
};

// An analyzer of one 1 kHz band on the test sink's monitor, started on `channel`;
// kThroughHlvStart: by HlvStart, which takes the mix as channel 0 does.
constexpr int kThroughHlvStart = 3;
class ChannelAnalyzer : public test::HostAnalyzer {
public:
    explicit ChannelAnalyzer(int channel) {
        HlvOptions options = {};
        options.size = sizeof options;
        options.channel = channel;
        const int device = Device("Monitor of Test_Sink");
        started_ = device >= 0 && (channel == kThroughHlvStart
                                       ? HlvStart(Handle(), device, kRate, 1, &kBand)
                                       : HlvStartEx(Handle(), device, kRate, 1, &kBand, &options)) == 1;
    }
    bool Started() const { return started_; }

    // The band's mean power in dB over 300 ms of frames, once what waited is drained
    // and the band has settled; on a busy machine the tone may arrive later, so the
    // reading counts once two windows in a row agree within 0.05 dB. NaN when the
    // frames stop coming.
    double Decibels() {
        double level = 0.0;
        double db = 0.0;
        while (HlvGetFrame(Handle(), &level, &db, 150)) {
        }
        double reading = Window(milliseconds(150));
        for (int more = 0; more < 4 && !std::isnan(reading); ++more) {
            const double next = Window(milliseconds(0));
            const bool steady = std::fabs(next - reading) < 0.05;
            reading = next;
            if (steady) break;
        }
        return reading;
    }

private:
    double Window(milliseconds skip) {
        double level = 0.0;
        double db = 0.0;
        double sum = 0.0;
        int frames = 0;
        const auto from = Clock::now() + skip;
        const auto to = from + milliseconds(300);
        while (Clock::now() < to) {
            while (HlvGetFrame(Handle(), &level, &db, 150)) {
                if (Clock::now() < from) continue;
                sum += std::pow(10.0, db / 10.0);
                ++frames;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return frames < 10 ? std::nan("") : 10.0 * std::log10(sum / frames);
    }

    bool started_ = false;
};

template <class Server>
class Channels : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(server_.Start()) << "the private server did not start (see " << server_.Dir() << ")";
    }

    test::PrivatePulseServer server_{Server::kScript};
};

using Servers = ::testing::Types<PulseAudio, PipeWire>;
class ServerName {
public:
    template <class T>
    static std::string GetName(int) {
        return std::is_same_v<T, PulseAudio> ? "PulseAudio" : "PipeWire";
    }
};
TYPED_TEST_SUITE(Channels, Servers, ServerName);

struct ToneCase {
    const char* name;
    double left, right;  // amplitudes of the sine on each channel
    double heard[4];     // dB read with channel 0, 1 and 2, and through HlvStart; NaN: nothing
};

TYPED_TEST(Channels, TheMixAndEachChannelReadTheSameOnEveryServer) {
    const double nothing = std::nan("");
    const ToneCase cases[] = {
        {"BothChannels", kFullScale, kFullScale, {0.0, 0.0, 0.0, 0.0}},
        {"LeftOnly", kFullScale, 0.0, {-6.02, 0.0, nothing, -6.02}},
        {"RightOnly", 0.0, kFullScale, {-6.02, nothing, 0.0, -6.02}},
    };
    test::TonePlayer player("testsink", kRate);
    ASSERT_TRUE(player.Playing());
    player.Set(kBand, kFullScale);
    std::this_thread::sleep_for(milliseconds(100));
    if (TypeParam::kWakeSink) {
        this->server_.Pactl("suspend-sink testsink 1");
        this->server_.Pactl("suspend-sink testsink 0");
    }

    ChannelAnalyzer analyzers[4] = {ChannelAnalyzer(0), ChannelAnalyzer(1), ChannelAnalyzer(2),
                                    ChannelAnalyzer(kThroughHlvStart)};
    for (int channel = 0; channel < 4; ++channel) ASSERT_TRUE(analyzers[channel].Started()) << "channel " << channel;
    for (const ToneCase& c : cases) {
        SCOPED_TRACE(c.name);
        player.Set(kBand, c.left, c.right);
        for (int channel = 0; channel < 4; ++channel) {
            SCOPED_TRACE(channel == kThroughHlvStart ? "HlvStart" : "channel " + std::to_string(channel));
            const double db = analyzers[channel].Decibels();
            ASSERT_FALSE(std::isnan(db)) << "the frames stopped";
            if (std::isnan(c.heard[channel])) EXPECT_LT(db, kNothingDb);
            else EXPECT_NEAR(db, c.heard[channel], 0.25);
        }
        ASSERT_TRUE(player.Playing());
    }
}

}  // namespace
}  // namespace halvane
