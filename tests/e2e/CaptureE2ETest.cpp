// The capture device over the PulseAudio backend, against private servers this
// program starts and stops itself (scripts/lib/pulse-server): a null sink plays a
// known tone and its monitor is captured.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CaptureHelpers.h"
#include "CaseName.h"
#include "PrivatePulseServer.h"
#include "Signals.h"
#include "ToneAnalysis.h"
#include "capture/DSCapture.h"

namespace halvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr double kTone = 1000.0;
constexpr const char* kMonitor = "Monitor of Test_Sink";
constexpr const char* kSilence = "Silence";

using test::CaptureOneSecond;
using test::CaptureSamples;
using test::CaseName;
using test::DeviceIndex;
using test::Entry;
using test::GuidText;
using test::ListEntries;
using test::PrintCase;
using test::SameGuid;
using test::WaitUntilGone;

// A raw ring on the default device, as the capture device makes it.
struct RawCapture {
    IDirectSoundCapture* device = nullptr;
    IDirectSoundCaptureBuffer* buffer = nullptr;

    HRESULT Open(const WAVEFORMATEX& format, DWORD bytes, const GUID* guid = nullptr) {
        const HRESULT created = DirectSoundCaptureCreate(guid, &device, nullptr);
        if (created != DS_OK) return created;
        WAVEFORMATEX wanted = format;
        DSCBUFFERDESC desc = {};
        desc.dwSize = sizeof desc;
        desc.dwBufferBytes = bytes;
        desc.lpwfxFormat = &wanted;
        return device->CreateCaptureBuffer(&desc, &buffer, nullptr);
    }
    DWORD Position() {
        DWORD position = 0;
        EXPECT_EQ(buffer->GetCurrentPosition(nullptr, &position), DS_OK);
        return position;
    }
    ~RawCapture() {
        if (buffer) {
            buffer->Stop();
            buffer->Release();
        }
        if (device) device->Release();
    }
};

WAVEFORMATEX MonoPcm16(DWORD rate) {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = 2 * rate;
    f.nBlockAlign = 2;
    f.wBitsPerSample = 16;
    return f;
}

// The measure itself must tell the tone from its neighbours, or the captures below
// prove nothing.
TEST(ToneMeasure, TellsTheToneFromItsNeighbours) {
    const std::vector<int16_t> tone = test::Sine(kTone, 44100.0, 44100);
    const std::vector<int16_t> neighbour = test::Sine(kTone + 40.0, 44100.0, 44100);
    EXPECT_GT(test::EnergyShareAt(tone, 44100.0, kTone, 20.0), 0.999);
    EXPECT_LT(test::EnergyShareAt(neighbour, 44100.0, kTone, 20.0), 0.001);
    EXPECT_NEAR(test::RmsDbfs(tone), 20.0 * std::log10(10000.0 / 32768.0 / std::sqrt(2.0)), 0.01);
}

// One private server for the suite, playing the tone into the test sink.
class CaptureE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new test::PrivatePulseServer();
        ready_ = server_->Start() && server_->Play(kTone);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ready_) << "the private server did not start (see " << server_->Dir() << ")"; }

    static test::PrivatePulseServer* server_;
    static bool ready_;
};
test::PrivatePulseServer* CaptureE2E::server_ = nullptr;
bool CaptureE2E::ready_ = false;

TEST_F(CaptureE2E, ListsTheDefaultEntryThenEverySourceUnderAStableGuid) {
    const std::vector<Entry> entries = ListEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FALSE(entries[0].hasGuid);

    std::set<std::pair<std::string, std::string>> sources;
    for (size_t i = 1; i < entries.size(); ++i) {
        EXPECT_TRUE(entries[i].hasGuid);
        EXPECT_FALSE(SameGuid(entries[i].guid, GUID{})) << entries[i].description;
        sources.insert({entries[i].description, entries[i].module});
    }
    const std::set<std::pair<std::string, std::string>> expected = {{kMonitor, "testsink.monitor"},
                                                                   {kSilence, "silence"}};
    EXPECT_EQ(sources, expected);
    EXPECT_FALSE(SameGuid(entries[1].guid, entries[2].guid));

    // Another listing, on another connection, knows each source by the same GUID.
    const std::vector<Entry> again = ListEntries();
    ASSERT_EQ(again.size(), entries.size());
    for (size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(again[i].module, entries[i].module);
        EXPECT_EQ(GuidText(again[i].guid), GuidText(entries[i].guid)) << entries[i].module;
    }

    DSCapture capture;
    EXPECT_EQ(capture.deviceCount, 2);
    EXPECT_GE(DeviceIndex(capture, kMonitor), 0);
}

TEST_F(CaptureE2E, OpensAListedGuidAndRefusesAnUnknownOne) {
    const std::vector<Entry> entries = ListEntries();
    ASSERT_EQ(entries.size(), 3u);
    IDirectSoundCapture* device = nullptr;
    EXPECT_EQ(DirectSoundCaptureCreate(&entries[1].guid, &device, nullptr), DS_OK);
    ASSERT_NE(device, nullptr);
    device->Release();

    GUID unknown = entries[1].guid;
    unknown.Data1 ^= 1u;
    // Any non-null value: a failed open must clear it.
    device = reinterpret_cast<IDirectSoundCapture*>(&unknown);
    EXPECT_NE(DirectSoundCaptureCreate(&unknown, &device, nullptr), DS_OK);
    EXPECT_EQ(device, nullptr);
}

struct CaptureCase {
    const char* name;
    const char* device;  // a description; null for the default device
    int32_t rate;
    bool tone;  // the tone, or nothing but zeros
};
void PrintTo(const CaptureCase& row, std::ostream* out) { PrintCase(row, out); }

class CaptureFromDevice : public CaptureE2E, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureFromDevice, DeliversWhatTheDevicePlays) {
    const CaptureCase& c = GetParam();
    DSCapture capture;
    const int index = c.device ? DeviceIndex(capture, c.device) : -1;
    if (c.device) {
        ASSERT_GE(index, 0) << c.device << " is not listed";
    }
    ASSERT_TRUE(capture.Start(index, 2u * static_cast<uint32_t>(c.rate), c.rate));

    WAVEFORMATEX format = {};
    ASSERT_EQ(capture.captureBuffer->GetFormat(&format, sizeof format, nullptr), DS_OK);
    EXPECT_EQ(format.nChannels, 1);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.nSamplesPerSec, static_cast<DWORD>(c.rate));

    const std::vector<int16_t> samples = CaptureOneSecond(capture, c.rate);
    ASSERT_EQ(samples.size(), static_cast<size_t>(c.rate)) << "capture stalled";
    if (c.tone) {
        EXPECT_GE(test::EnergyShareAt(samples, c.rate, kTone, 20.0), 0.95);
        // -6 dBFS peaks on both channels: about -9 dBFS RMS, a few dB either way
        // depending on how the server mixes the channels down.
        const double level = test::RmsDbfs(samples);
        EXPECT_GT(level, -15.0);
        EXPECT_LT(level, -5.0);
    } else {
        EXPECT_EQ(std::count(samples.begin(), samples.end(), int16_t{0}), static_cast<long>(samples.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, CaptureFromDevice,
                         ::testing::Values(CaptureCase{"DefaultDevice", nullptr, 44100, true},
                                           CaptureCase{"Monitor", kMonitor, 44100, true},
                                           CaptureCase{"MonitorConvertedTo48k", kMonitor, 48000, true},
                                           CaptureCase{"SilentSource", kSilence, 44100, false}),
                         CaseName<CaptureCase>);

struct FormatCase {
    const char* name;
    WAVEFORMATEX format;
    DWORD bytes;
    HRESULT expected;
};
void PrintTo(const FormatCase& row, std::ostream* out) { PrintCase(row, out); }

WAVEFORMATEX With(WAVEFORMATEX f, WORD channels, WORD bits, WORD tag = WAVE_FORMAT_PCM) {
    f.nChannels = channels;
    f.wBitsPerSample = bits;
    f.wFormatTag = tag;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

class RingFormat : public CaptureE2E, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(RingFormat, IsRefusedUnlessItIsMonoPcm16) {
    const FormatCase& c = GetParam();
    RawCapture raw;
    EXPECT_EQ(raw.Open(c.format, c.bytes), c.expected);
    EXPECT_EQ(raw.buffer != nullptr, c.expected == DS_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RingFormat,
    ::testing::Values(FormatCase{"MonoPcm16", MonoPcm16(44100), 88200, DS_OK},
                      FormatCase{"Stereo", With(MonoPcm16(44100), 2, 16), 88200, DSERR_BADFORMAT},
                      FormatCase{"EightBit", With(MonoPcm16(44100), 1, 8), 88200, DSERR_BADFORMAT},
                      FormatCase{"Float", With(MonoPcm16(44100), 1, 32, 3), 88200, DSERR_BADFORMAT},
                      FormatCase{"RateZero", MonoPcm16(0), 88200, DSERR_BADFORMAT},
                      FormatCase{"RingOfOddSize", MonoPcm16(44100), 88201, DSERR_INVALIDPARAM},
                      FormatCase{"EmptyRing", MonoPcm16(44100), 0, DSERR_INVALIDPARAM}),
    CaseName<FormatCase>);

class RingSteps : public CaptureE2E, public ::testing::WithParamInterface<const char*> {};

// Left to itself the server hands a source's audio over two seconds at a time (the
// silent source shows it; the monitor follows the player's latency either way);
// levels need the ring to fill in small steps.
TEST_P(RingSteps, RingFillsInSmallSteps) {
    const GUID* guid = nullptr;
    const std::vector<Entry> entries = ListEntries();
    for (const Entry& entry : entries)
        if (entry.hasGuid && entry.description == GetParam()) guid = &entry.guid;
    ASSERT_NE(guid, nullptr) << GetParam() << " is not listed";

    RawCapture raw;
    ASSERT_EQ(raw.Open(MonoPcm16(44100), 88200, guid), DS_OK);
    ASSERT_EQ(raw.buffer->Start(DSCBSTART_LOOPING), DS_OK);
    int moves = 0;
    DWORD last = raw.Position();
    const auto end = Clock::now() + milliseconds(1000);
    while (Clock::now() < end) {
        const DWORD now = raw.Position();
        if (now != last) ++moves;
        last = now;
        std::this_thread::sleep_for(milliseconds(1));
    }
    // About 100 fragments of 10 ms arrive in the second.
    EXPECT_GE(moves, 20);
}

INSTANTIATE_TEST_SUITE_P(Sources, RingSteps, ::testing::Values(kSilence, kMonitor),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                             return std::string(row.param == kSilence ? "Silence" : "Monitor");
                         });

TEST_F(CaptureE2E, StopHoldsTheRingAndStartResumesIt) {
    RawCapture raw;
    ASSERT_EQ(raw.Open(MonoPcm16(44100), 88200), DS_OK);
    const DWORD idle = raw.Position();
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(raw.Position(), idle) << "the ring fills before Start";

    ASSERT_EQ(raw.buffer->Start(DSCBSTART_LOOPING), DS_OK);
    auto deadline = Clock::now() + milliseconds(2000);
    while (raw.Position() == idle && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_NE(raw.Position(), idle) << "no data after Start";

    ASSERT_EQ(raw.buffer->Stop(), DS_OK);
    const DWORD stopped = raw.Position();
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(raw.Position(), stopped) << "the ring fills after Stop";

    ASSERT_EQ(raw.buffer->Start(DSCBSTART_LOOPING), DS_OK);
    deadline = Clock::now() + milliseconds(2000);
    while (raw.Position() == stopped && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_NE(raw.Position(), stopped) << "no data after the second Start";
}

TEST_F(CaptureE2E, DeviceRemovedDuringCaptureFailsTheRingThenOthersOpen) {
    std::string module;
    ASSERT_EQ(server_->Pactl("load-module module-null-sink sink_name=doomed "
                             "sink_properties=device.description=Doomed rate=44100 channels=2",
                             &module),
              0);
    const std::string index = module.substr(0, module.find_first_of("\r\n"));
    struct Unload {
        test::PrivatePulseServer* server;
        std::string index;
        ~Unload() { server->Pactl("unload-module " + index + " 2>/dev/null"); }
    } unload{server_, index};

    DSCapture capture;
    const int doomed = DeviceIndex(capture, "Monitor of Doomed");
    ASSERT_GE(doomed, 0);
    ASSERT_TRUE(capture.Start(doomed, 88200, 44100));

    ASSERT_EQ(server_->Pactl("unload-module " + index), 0);
    EXPECT_TRUE(WaitUntilGone(capture));
    std::vector<int16_t> chunk(441);
    EXPECT_FALSE(capture.Read(chunk.data(), 2 * 441));

    // The gone device no longer opens; the others still do, on the same list.
    EXPECT_FALSE(capture.Start(doomed, 88200, 44100));
    ASSERT_TRUE(capture.Start(DeviceIndex(capture, kMonitor), 88200, 44100));
    const std::vector<int16_t> samples = CaptureOneSecond(capture, 44100);
    ASSERT_EQ(samples.size(), 44100u);
    EXPECT_GE(test::EnergyShareAt(samples, 44100, kTone, 20.0), 0.95);
}

// The probe program lists the server's sources and hears the tone.
TEST_F(CaptureE2E, ProbeListsTheSourcesAndHearsTheTone) {
    std::string output;
    const std::string command =
        std::string(HALVANE_CAPTURE_PROBE) + " --device '" + kMonitor + "' --seconds 1";
    ASSERT_EQ(test::RunCommand(command, &output), 0) << output;
    EXPECT_NE(output.find(kMonitor), std::string::npos) << output;
    EXPECT_NE(output.find(kSilence), std::string::npos) << output;
    const size_t at = output.find("dominant ");
    ASSERT_NE(at, std::string::npos) << output;
    const double dominant = std::atof(output.c_str() + at + std::strlen("dominant "));
    EXPECT_NEAR(dominant, kTone, 5.0) << output;
}

// A server of its own, which this test stops and starts again.
TEST(CaptureServerLoss, ServerGoneFailsTheRingAndALaterStartConnectsAgain) {
    test::PrivatePulseServer server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.Play(kTone));

    DSCapture capture;
    const int monitor = DeviceIndex(capture, kMonitor);
    ASSERT_GE(monitor, 0);
    ASSERT_TRUE(capture.Start(monitor, 88200, 44100));
    EXPECT_EQ(CaptureSamples(capture, 4410, 44100).size(), 4410u);

    server.Stop();
    EXPECT_TRUE(WaitUntilGone(capture));
    const auto begin = Clock::now();
    EXPECT_FALSE(capture.Start(monitor, 88200, 44100));
    EXPECT_LT(Clock::now() - begin, milliseconds(1000));

    // Back at the same address: the device listed before opens again under its GUID.
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.Play(kTone));
    ASSERT_TRUE(capture.Start(monitor, 88200, 44100));
    const std::vector<int16_t> samples = CaptureOneSecond(capture, 44100);
    ASSERT_EQ(samples.size(), 44100u);
    EXPECT_GE(test::EnergyShareAt(samples, 44100, kTone, 20.0), 0.95);
}

// A server that stops answering (here: stopped by a signal) holds up no call for
// longer than its bounded wait.
TEST(CaptureServerLoss, FrozenServerHoldsUpNoCall) {
    test::PrivatePulseServer server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.Play(kTone));
    const pid_t pid = server.Pid();
    ASSERT_GT(pid, 0);

    auto capture = std::make_unique<DSCapture>();
    const int monitor = DeviceIndex(*capture, kMonitor);
    ASSERT_TRUE(capture->Start(monitor, 88200, 44100));
    EXPECT_EQ(CaptureSamples(*capture, 4410, 44100).size(), 4410u);

    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{pid};

    const milliseconds bound(2000);
    auto begin = Clock::now();
    capture.reset();
    EXPECT_LT(Clock::now() - begin, bound) << "closing the capture";

    begin = Clock::now();
    EXPECT_TRUE(ListEntries().empty());
    EXPECT_LT(Clock::now() - begin, bound) << "listing";

    begin = Clock::now();
    DSCapture another;
    EXPECT_FALSE(another.Start(-1, 88200, 44100));
    EXPECT_LT(Clock::now() - begin, bound) << "listing and opening";

    // Once the server answers again, so does the device. A server just woken works
    // through what queued up while it was stopped, so on a loaded machine the first
    // connection may still miss its bound: a few tries are allowed.
    kill(pid, SIGCONT);
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) started = another.Start(-1, 88200, 44100);
    ASSERT_TRUE(started);
    EXPECT_EQ(CaptureSamples(another, 4410, 44100).size(), 4410u);
}

struct NoServerCase {
    const char* name;
    bool nameTheSocket;  // PULSE_SERVER names a socket that does not exist; else no server is named
};
void PrintTo(const NoServerCase& row, std::ostream* out) { PrintCase(row, out); }

class CaptureNoServer : public ::testing::TestWithParam<NoServerCase> {};

// With no server to reach, the listing is empty and every open fails at once; no
// server is started in its place, although the client configuration would allow one
// (the client library never starts one for root, so that part needs another user).
TEST_P(CaptureNoServer, ListsNothingAndFailsWithinASecond) {
    test::PrivatePulseServer paths;  // only its directory: no server runs there
    const std::string dir = paths.Dir();
    ASSERT_FALSE(dir.empty());
    std::filesystem::create_directories(dir + "/run/pulse");
    std::filesystem::create_directories(dir + "/home");
    std::ofstream(dir + "/client.conf") << "autospawn = yes\n";

    test::ScopedEnvironment environment;
    environment.Set("XDG_RUNTIME_DIR", dir + "/run");
    environment.Set("PULSE_RUNTIME_PATH", dir + "/run/pulse");
    environment.Set("PULSE_STATE_PATH", dir + "/home");
    environment.Set("PULSE_CLIENTCONFIG", dir + "/client.conf");
    environment.Set("HOME", dir + "/home");
    environment.Unset("DISPLAY");
    if (GetParam().nameTheSocket)
        environment.Set("PULSE_SERVER", "unix:" + dir + "/missing/native");
    else
        environment.Unset("PULSE_SERVER");

    auto begin = Clock::now();
    const std::vector<Entry> entries = ListEntries();
    EXPECT_LT(Clock::now() - begin, milliseconds(1000));
    EXPECT_TRUE(entries.empty());

    begin = Clock::now();
    IDirectSoundCapture* device = nullptr;
    EXPECT_NE(DirectSoundCaptureCreate(nullptr, &device, nullptr), DS_OK);
    EXPECT_EQ(device, nullptr);
    EXPECT_LT(Clock::now() - begin, milliseconds(1000));

    begin = Clock::now();
    DSCapture capture;
    EXPECT_EQ(capture.deviceCount, 0);
    EXPECT_FALSE(capture.Start(-1, 88200, 44100));
    EXPECT_LT(Clock::now() - begin, milliseconds(1000));

    // A spawned server would have made its socket and its PID file here.
    const std::string pidFile = dir + "/run/pulse/pid";
    EXPECT_FALSE(std::filesystem::exists(dir + "/run/pulse/native"));
    EXPECT_FALSE(std::filesystem::exists(pidFile));
    std::ifstream spawned(pidFile);
    long pid = 0;
    if (spawned >> pid && pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Environments, CaptureNoServer,
                         ::testing::Values(NoServerCase{"MissingSocket", true}, NoServerCase{"NoneNamed", false}),
                         CaseName<NoServerCase>);

}  // namespace
}  // namespace halvane
