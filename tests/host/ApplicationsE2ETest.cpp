// What one application plays, through the exported functions, on a private PulseAudio
// server and on PipeWire's pulse server alike: two players with application names of
// their own play into the same sink, PlayerA a 1 kHz sine and PlayerB a 3 kHz one, each
// at -6 dBFS. Each application's entry ("Application: NAME", after the sources) hears
// its own tone at its level and the other's not at all; the sink's monitor hears both;
// an entry follows its application from one stream to the next with no call from the
// host; and with nothing playing the listing is the sources alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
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
constexpr int kBandCount = 2;
constexpr double kBands[kBandCount] = {1000.0, 3000.0};
constexpr int kToneA = 0;  // PlayerA's band
constexpr int kToneB = 1;  // PlayerB's band
// -6 dBFS: half of full scale, which reads 0 dB.
constexpr double kAmplitude = 32767.0 / 2.0;
constexpr double kLevel = -6.02;
constexpr const char* kApplication = "Application: ";

// PulseAudio's idle null sink renders in long blocks until it is suspended and resumed
// once a player is on; PipeWire's needs no waking.
// kPidFile: the file in the server's directory that holds the pid of what serves the
// clients.
struct PulseAudio {
    static constexpr const char* kScript = HALVANE_PULSE_SERVER_SCRIPT;
    static constexpr bool kWakeSink = true;
    static constexpr const char* kPidFile = "server.pid";
};
struct PipeWire {
    static constexpr const char* kScript = HALVANE_PIPEWIRE_SERVER_SCRIPT;
    static constexpr bool kWakeSink = false;
    static constexpr const char* kPidFile = "pipewire-pulse.pid";
};

std::vector<std::string> Listing(HlvHandle h) {
    std::vector<std::string> names;
    for (int i = 0; i < HlvGetNumDevs(h); ++i) {
        const char* name = HlvGetDevName(h, i);
        names.push_back(name ? name : "(null)");
    }
    return names;
}

// An analyzer of the two bands on one entry.
class EntryAnalyzer : public test::HostAnalyzer {
public:
    explicit EntryAnalyzer(const std::string& entry) {
        device_ = Device(entry.c_str());
        started_ = device_ >= 0 && HlvStart(Handle(), device_, kRate, kBandCount, kBands) == 1;
    }
    bool Started() const { return started_; }
    int Index() const { return device_; }

    // Each band's mean power in dB over 300 ms of frames, once what waited is drained
    // and the bands have settled; on a busy machine the tone may arrive later, so the
    // reading counts once two windows in a row agree within 0.05 dB. Empty when the
    // frames stop coming.
    std::vector<double> Decibels() {
        Drain();
        std::vector<double> reading = Window(milliseconds(150));
        for (int more = 0; more < 4 && !reading.empty(); ++more) {
            const std::vector<double> next = Window(milliseconds(0));
            bool steady = !next.empty();
            for (size_t b = 0; b < next.size() && steady; ++b)
                steady = std::fabs(next[b] - reading[b]) < 0.05;
            reading = next;
            if (steady) break;
        }
        return reading;
    }

    // Drops the frames waiting.
    void Drain() {
        double levels[kBandCount];
        double db[kBandCount];
        while (HlvGetFrame(Handle(), levels, db, 150)) {
        }
    }

    // The next frame's decibels, if one waits.
    bool Frame(double (&db)[kBandCount]) {
        double levels[kBandCount];
        return HlvGetFrame(Handle(), levels, db, 150) == 1;
    }

private:
    std::vector<double> Window(milliseconds skip) {
        double levels[kBandCount];
        double db[kBandCount];
        double sum[kBandCount] = {};
        int frames = 0;
        const auto from = Clock::now() + skip;
        const auto to = from + milliseconds(300);
        while (Clock::now() < to) {
            while (HlvGetFrame(Handle(), levels, db, 150)) {
                if (Clock::now() < from) continue;
                for (int b = 0; b < kBandCount; ++b) sum[b] += std::pow(10.0, db[b] / 10.0);
                ++frames;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        if (frames < 10) return {};
        std::vector<double> out;
        for (int b = 0; b < kBandCount; ++b) out.push_back(10.0 * std::log10(sum[b] / frames));
        return out;
    }

    int device_ = -1;
    bool started_ = false;
};

template <class Server>
class Applications : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(server_.Start()) << "the private server did not start (see " << server_.Dir() << ")";
    }

    // A player of `hz` at -6 dBFS under the application name `name`, once the server
    // lists its stream.
    std::unique_ptr<test::TonePlayer> Play(const std::string& name, double hz) {
        const int before = StreamsNow();
        auto player = std::make_unique<test::TonePlayer>("testsink", kRate, name);
        player->Set(hz, kAmplitude);
        EXPECT_TRUE(WaitForStreams(before + 1, milliseconds(10000))) << name << " did not begin to play";
        return player;
    }

    // The sink's playback streams now, as the server lists them.
    int StreamsNow() {
        std::string out;
        if (server_.Pactl("list short sink-inputs", &out) != 0) return -1;
        int lines = 0;
        for (char c : out) lines += c == '\n' ? 1 : 0;
        return lines;
    }
    bool WaitForStreams(int count, milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (StreamsNow() == count) return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }

    void WakeSink() {
        if (!Server::kWakeSink) return;
        server_.Pactl("suspend-sink testsink 1");
        server_.Pactl("suspend-sink testsink 0");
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
TYPED_TEST_SUITE(Applications, Servers, ServerName);

TYPED_TEST(Applications, EachEntryHearsItsOwnApplicationAndTheMonitorHearsBoth) {
    // Nothing plays: the sources alone (the private PulseAudio has a second source,
    // PipeWire's none), as the listing was before applications had entries.
    std::vector<std::string> sources;
    {
        test::HostAnalyzer idle;
        sources = Listing(idle.Handle());
        EXPECT_NE(std::find(sources.begin(), sources.end(), "Monitor of Test_Sink"), sources.end());
        for (const std::string& name : sources) EXPECT_NE(name.rfind(kApplication, 0), 0u) << name;
    }
    auto a = this->Play("PlayerA", kBands[kToneA]);
    auto b = this->Play("PlayerB", kBands[kToneB]);
    this->WakeSink();
    // A stream the server lists may not run yet (PipeWire's pulse server shows a new one
    // paused for a moment, and a paused stream plays nothing): the cases begin once a
    // listing has both players.
    std::vector<std::string> expected = sources;
    expected.push_back("Application: PlayerA");
    expected.push_back("Application: PlayerB");
    const auto listedBy = Clock::now() + milliseconds(3000);
    while (Clock::now() < listedBy) {
        test::HostAnalyzer lister;
        if (Listing(lister.Handle()) == expected) break;
        std::this_thread::sleep_for(milliseconds(50));
    }

    struct Case {
        const char* entry;
        bool hearsA, hearsB;
    };
    const Case cases[] = {
        {"Application: PlayerA", true, false},
        {"Application: PlayerB", false, true},
        {"Monitor of Test_Sink", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EntryAnalyzer analyzer(c.entry);
        // The sources keep their places; the applications follow them, one entry each.
        EXPECT_EQ(Listing(analyzer.Handle()), expected);
        ASSERT_TRUE(analyzer.Started()) << "index " << analyzer.Index();
        const std::vector<double> db = analyzer.Decibels();
        ASSERT_EQ(db.size(), 2u) << "the frames stopped";
        const bool hears[kBandCount] = {c.hearsA, c.hearsB};
        for (int band = 0; band < kBandCount; ++band) {
            SCOPED_TRACE(kBands[band]);
            if (hears[band])
                EXPECT_NEAR(db[band], kLevel, 0.25);
            else
                EXPECT_LT(db[band], kLevel - 60.0);
        }
        EXPECT_EQ(HlvGetState(analyzer.Handle()), 1);
    }
    ASSERT_TRUE(a->Playing());
    ASSERT_TRUE(b->Playing());
}

// PlayerA's stream ends while PlayerB plays on: the entry hears silence (or nothing)
// and stays running; a new stream under PlayerA's name is heard within 0.5 s of the
// server listing it, with no call from the host.
TYPED_TEST(Applications, AnEntryFollowsItsApplicationToItsNextStream) {
    auto b = this->Play("PlayerB", kBands[kToneB]);
    auto a = this->Play("PlayerA", kBands[kToneA]);
    this->WakeSink();
    EntryAnalyzer analyzer("Application: PlayerA");
    ASSERT_TRUE(analyzer.Started());
    std::vector<double> db = analyzer.Decibels();
    ASSERT_EQ(db.size(), 2u);
    EXPECT_NEAR(db[kToneA], kLevel, 0.25);

    const int playing = this->StreamsNow();
    a.reset();
    ASSERT_TRUE(this->WaitForStreams(playing - 1, milliseconds(5000)));
    // A second of nothing from PlayerA: frames of silence, or none, and the state 1.
    analyzer.Drain();
    const auto quietEnd = Clock::now() + milliseconds(1000);
    int loud = 0;
    while (Clock::now() < quietEnd) {
        double frame[kBandCount];
        while (analyzer.Frame(frame))
            loud += frame[kToneA] > kLevel - 60.0 || frame[kToneB] > kLevel - 60.0 ? 1 : 0;
        EXPECT_EQ(HlvGetState(analyzer.Handle()), 1);
        std::this_thread::sleep_for(milliseconds(10));
    }
    // The stream's last blocks may still drain through the bands at first.
    EXPECT_LE(loud, 20) << "frames with sound while PlayerA plays nothing";

    // PlayerA again, in a stream of its own: heard within 0.5 s of the server listing it.
    auto again = std::make_unique<test::TonePlayer>("testsink", kRate, "PlayerA");
    again->Set(kBands[kToneA], kAmplitude);
    auto listedAt = Clock::time_point{};
    auto heardAt = Clock::time_point{};
    const auto end = Clock::now() + milliseconds(10000);
    while (Clock::now() < end && heardAt == Clock::time_point{}) {
        if (listedAt == Clock::time_point{} && this->StreamsNow() == playing) listedAt = Clock::now();
        double frame[kBandCount];
        while (analyzer.Frame(frame))
            if (frame[kToneA] > kLevel - 3.0 && heardAt == Clock::time_point{}) heardAt = Clock::now();
        // Heard before the listing was asked again: no later than listed.
        if (heardAt != Clock::time_point{} && listedAt == Clock::time_point{}) listedAt = heardAt;
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_NE(listedAt, Clock::time_point{}) << "the new stream was never listed";
    ASSERT_NE(heardAt, Clock::time_point{}) << "the new stream was never heard";
    EXPECT_LE(std::chrono::duration_cast<milliseconds>(heardAt - listedAt).count(), 500);
    db = analyzer.Decibels();
    ASSERT_EQ(db.size(), 2u);
    EXPECT_NEAR(db[kToneA], kLevel, 0.25);
    EXPECT_LT(db[kToneB], kLevel - 60.0);
    EXPECT_EQ(HlvGetState(analyzer.Handle()), 1);
    ASSERT_TRUE(b->Playing());
}

// A killed server is a loss, as for any entry.
TYPED_TEST(Applications, AKilledServerIsALoss) {
    auto a = this->Play("PlayerA", kBands[kToneA]);
    this->WakeSink();
    EntryAnalyzer analyzer("Application: PlayerA");
    ASSERT_TRUE(analyzer.Started());
    ASSERT_EQ(analyzer.Decibels().size(), 2u);
    std::ifstream file(this->server_.Dir() + "/" + TypeParam::kPidFile);
    long pid = 0;
    ASSERT_TRUE(file >> pid) << TypeParam::kPidFile;
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
    const auto end = Clock::now() + milliseconds(3000);
    while (Clock::now() < end && HlvGetState(analyzer.Handle()) == 1) {
        analyzer.Drain();
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(HlvGetState(analyzer.Handle()), 2);
}

}  // namespace
}  // namespace halvane
