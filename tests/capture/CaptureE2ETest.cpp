// The capture device over the Linux backends that libhalvane.so ships, one suite
// run on each backend: the sound server's sources, against a private server this
// program starts itself (scripts/lib/pulse-server) whose null sink plays a known tone
// captured through its monitor; and ALSA's devices, with no server answering and a
// private ALSA configuration on the tests' own capture plugin (AlsaTestPcm.cpp), which
// plays the tone on the clock as a sound card would. What only one backend has follows.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CaptureHelpers.h"
#include "CaseName.h"
#include "Guids.h"
#include "PrivateAlsaConfig.h"
#include "PrivatePulseServer.h"
#include "Signals.h"
#include "ToneAnalysis.h"
#include "capture/CaptureBackends.h"
#include "capture/DSCapture.h"
#include "halvane.h"
#include "platform/alsa/AlsaBackend.h"
#include "platform/pulse/PulseBackend.h"
#include "platform/shared/NameGuid.h"

namespace halvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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

using Listing = std::set<std::pair<std::string, std::string>>;  // description, module

constexpr double kTone = 1000.0;

// A raw ring, as the capture device makes it.
struct RawCapture {
    IDirectSoundCapture* device = nullptr;
    IDirectSoundCaptureBuffer* buffer = nullptr;

    HRESULT Open(const WAVEFORMATEX& format, DWORD bytes, const GUID* guid = nullptr) {
        const HRESULT created = OpenCaptureDevice(guid, &device);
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

// The GUID the listing gives the device listed under `description`, or null.
const GUID* ListedGuid(const std::vector<Entry>& entries, const std::string& description) {
    for (const Entry& entry : entries)
        if (entry.hasGuid && entry.description == description) return &entry.guid;
    return nullptr;
}

// Whether `samples` are consecutive samples of the loop `tone`, from some position on.
bool IsStretchOfLoop(const std::vector<int16_t>& samples, const std::vector<int16_t>& tone) {
    if (samples.empty()) return false;
    for (size_t start = 0; start < tone.size(); ++start) {
        bool same = true;
        for (size_t i = 0; i < samples.size() && same; ++i) same = samples[i] == tone[(start + i) % tone.size()];
        if (same) return true;
    }
    return false;
}

// What a capture must deliver.
enum class Heard {
    Tone,         // the tone, at about the level it plays
    ToneExactly,  // the tone file's own samples, none lost, repeated or changed
    Zeros,        // nothing but zeros
};

struct CaptureCase {
    const char* name;
    const char* device;  // a description; null for the default device
    int32_t rate;
    Heard heard;
};

// An empty ALSA configuration: where no server answers, the Linux table falls back on
// ALSA, and the machine's own devices would make the sound server's tests depend on it.
const std::vector<test::PrivateAlsaConfig::Device> kNoAlsaDevices = {};

// The sound server's backend: one private server for the suite, playing the tone into
// the test sink.
class ServerBackend {
public:
    static constexpr const char* kName = "Server";
    static constexpr const char* kMonitor = "Monitor of Test_Sink";
    static constexpr const char* kSilence = "Silence";
    static constexpr uint8_t kOtherTag = alsa::kTag;
    // The server mixes the tone's two channels down: a few dB either way of -9 dBFS.
    static constexpr double kLevelLow = -15.0;
    static constexpr double kLevelHigh = -5.0;
    // About 200 fragments of 5 ms arrive in a second, which the server may hand over in
    // two pieces each; far fewer than one a poll of the test's (1 ms), far more than the
    // 2-second blocks of a stream whose fragment size was left to the server.
    static constexpr int kMinMoves = 20;
    static constexpr int kMaxMoves = 600;

    static void SetUpSuite() {
        alsa_ = new test::PrivateAlsaConfig(kTone);
        server_ = new test::PrivatePulseServer();
        ready_ = alsa_->Write(kNoAlsaDevices) && server_->Start() && server_->Play(kTone);
    }
    static void TearDownSuite() {
        delete server_;
        server_ = nullptr;
        delete alsa_;
        alsa_ = nullptr;
    }
    // The sources, and the entry of the application that plays the suite's tone, after them.
    static constexpr const char* kTonePlayer = "Application: halvane-tone";
    static Listing Listed() {
        return {{kMonitor, "testsink.monitor"}, {kSilence, "silence"}, {kTonePlayer, "halvane-tone"}};
    }
    static const char* ToneDevice() { return kMonitor; }
    static std::vector<CaptureCase> Captures() {
        return {{"DefaultDevice", nullptr, 44100, Heard::Tone},
                {"Monitor", kMonitor, 44100, Heard::Tone},
                {"MonitorConvertedTo48k", kMonitor, 48000, Heard::Tone},
                {"SilentSource", kSilence, 44100, Heard::Zeros}};
    }
    static std::vector<const char*> SteppingDevices() { return {kSilence, kMonitor}; }

    bool SetUp() { return ready_; }
    std::string Problem() const { return "the private server did not start (see " + server_->Dir() + ")"; }
    const std::vector<int16_t>* Loop() const { return nullptr; }

    // A device that goes away during capture: a sink of its own, whose monitor is
    // captured and which is then unloaded.
    const char* Doomed() const { return "Monitor of Doomed"; }
    bool AddDoomed() {
        std::string module;
        if (server_->Pactl("load-module module-null-sink sink_name=doomed "
                           "sink_properties=device.description=Doomed rate=44100 channels=2",
                           &module) != 0)
            return false;
        doomedModule_ = module.substr(0, module.find_first_of("\r\n"));
        return !doomedModule_.empty();
    }
    bool RemoveDoomed() {
        const bool removed = server_->Pactl("unload-module " + doomedModule_) == 0;
        doomedModule_.clear();
        return removed;
    }
    void TearDown() {
        if (!doomedModule_.empty()) server_->Pactl("unload-module " + doomedModule_ + " 2>/dev/null");
    }

    static test::PrivatePulseServer* Server() { return server_; }

private:
    static test::PrivateAlsaConfig* alsa_;
    static test::PrivatePulseServer* server_;
    static bool ready_;
    std::string doomedModule_;
};
test::PrivateAlsaConfig* ServerBackend::alsa_ = nullptr;
test::PrivatePulseServer* ServerBackend::server_ = nullptr;
bool ServerBackend::ready_ = false;

// ALSA's backend: a private configuration for each test, and no server.
class AlsaBackend {
public:
    static constexpr const char* kName = "Alsa";
    static constexpr const char* kTone44 = "Halvane Tone - Clocked test capture";
    static constexpr const char* kAnyRate = "Halvane Tone at any rate";
    static constexpr const char* kRigid = "Rigid 48 kHz";
    static constexpr const char* kOverrun = "Overruns once";
    static constexpr const char* kBusy = "Held by another program";
    static constexpr const char* kUnplugged = "Unplugged later";
    static constexpr uint8_t kOtherTag = pulse::kTag;
    static constexpr double kLevelLow = -10.03;  // -9.03 dBFS, as the file holds it
    static constexpr double kLevelHigh = -8.03;
    // About 100 periods of 10 ms arrive in a second.
    static constexpr int kMinMoves = 50;
    static constexpr int kMaxMoves = 150;

    static void SetUpSuite() {}
    static void TearDownSuite() {}

    // Every device of the configuration (the unplugged one until it is unplugged).
    static std::vector<test::PrivateAlsaConfig::Device> Devices(bool withUnplugged) {
        std::vector<test::PrivateAlsaConfig::Device> devices = {
            {"tone", R"(type hw file "DIR/tone.raw")", "Halvane Tone\nClocked test capture"},
            {"anyrate", R"(type plug slave.pcm "tone")", kAnyRate},
            {"rigid", R"(type hw file "DIR/tone.raw" rate 48000)", kRigid},
            {"overrun", R"(type hw file "DIR/tone.raw" overrun_ms 300)", kOverrun},
            {"busy", R"(type hw file "DIR/tone.raw" busy true)", kBusy},
            // Playback only: ALSA hands a hint out as NAME...|DESC...|IOID..., and marks a
            // sound card's output devices with IOIDOutput so.
            {"speaker", "type null", "Speaker|IOIDOutput"},
            // The sound server's own devices: with no server they would fail or wait on it.
            {"server", "type pulse", "Through the sound server"},
            {"default", "type pulse", nullptr},
            // So the default device is the machine's own, here the tone.
            {"sysdefault", R"(type plug slave.pcm "tone")", nullptr},
        };
        if (withUnplugged)
            devices.push_back({"unplugged", R"(type hw file "DIR/tone.raw" gone "DIR/unplugged")", kUnplugged});
        return devices;
    }
    static Listing Listed() {
        return {{kTone44, "tone"},   {kAnyRate, "anyrate"}, {kRigid, "rigid"},
                {kOverrun, "overrun"}, {kBusy, "busy"},       {kUnplugged, "unplugged"}};
    }
    static const char* ToneDevice() { return kTone44; }
    static std::vector<CaptureCase> Captures() {
        return {{"AtTheDevicesRate", kTone44, 44100, Heard::ToneExactly},
                {"ConvertedTo16000", kAnyRate, 16000, Heard::Tone},
                {"ConvertedTo48000", kAnyRate, 48000, Heard::Tone},
                {"DefaultDeviceIsTheMachinesOwn", nullptr, 44100, Heard::ToneExactly}};
    }
    static std::vector<const char*> SteppingDevices() { return {kTone44}; }

    bool SetUp() {
        if (!alsa_.Write(Devices(true))) return false;
        test::NoServerAt(environment_, alsa_.Dir());
        return true;
    }
    std::string Problem() const { return "the ALSA configuration was not written in " + alsa_.Dir(); }
    const std::vector<int16_t>* Loop() const { return &alsa_.Tone(); }

    // The device goes as a USB microphone pulled out does: it fails, then is no longer
    // listed.
    const char* Doomed() const { return kUnplugged; }
    bool AddDoomed() { return true; }
    bool RemoveDoomed() {
        std::ofstream(alsa_.Dir() + "/unplugged") << "\n";
        return alsa_.Write(Devices(false));
    }
    void TearDown() {}

private:
    test::PrivateAlsaConfig alsa_{kTone};
    test::ScopedEnvironment environment_;
};

template <class Backend>
class CaptureE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Backend::SetUpSuite(); }
    static void TearDownTestSuite() { Backend::TearDownSuite(); }
    void SetUp() override { ASSERT_TRUE(backend_.SetUp()) << backend_.Problem(); }
    void TearDown() override { backend_.TearDown(); }

    Backend backend_;
};

struct BackendNames {
    template <class Backend>
    static std::string GetName(int) {
        return Backend::kName;
    }
};
using Backends = ::testing::Types<ServerBackend, AlsaBackend>;
TYPED_TEST_SUITE(CaptureE2E, Backends, BackendNames);

// The measure itself must tell the tone from its neighbours, or the captures below
// prove nothing.
TEST(ToneMeasure, TellsTheToneFromItsNeighbours) {
    const std::vector<int16_t> tone = test::Sine(kTone, 44100.0, 44100);
    const std::vector<int16_t> neighbour = test::Sine(kTone + 40.0, 44100.0, 44100);
    EXPECT_GT(test::EnergyShareAt(tone, 44100.0, kTone, 20.0), 0.999);
    EXPECT_LT(test::EnergyShareAt(neighbour, 44100.0, kTone, 20.0), 0.001);
    EXPECT_NEAR(test::RmsDbfs(tone), 20.0 * std::log10(10000.0 / 32768.0 / std::sqrt(2.0)), 0.01);
}

TYPED_TEST(CaptureE2E, ListsTheDefaultEntryThenEveryDeviceUnderAStableGuid) {
    const auto begin = Clock::now();
    const std::vector<Entry> entries = ListEntries();
    EXPECT_LT(Clock::now() - begin, milliseconds(1000));
    ASSERT_FALSE(entries.empty());
    EXPECT_FALSE(entries[0].hasGuid) << "the default device's entry comes first";

    Listing listed;
    for (size_t i = 1; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        EXPECT_TRUE(entry.hasGuid) << entry.description;
        EXPECT_FALSE(SameGuid(entry.guid, GUID{})) << entry.description;
        for (size_t j = 1; j < i; ++j) EXPECT_FALSE(SameGuid(entry.guid, entries[j].guid)) << entry.module;
        listed.insert({entry.description, entry.module});
    }
    EXPECT_EQ(listed, TypeParam::Listed());

    // Another listing, on another connection, knows each device by the same GUID.
    const std::vector<Entry> again = ListEntries();
    ASSERT_EQ(again.size(), entries.size());
    for (size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(again[i].module, entries[i].module);
        EXPECT_EQ(GuidText(again[i].guid), GuidText(entries[i].guid)) << entries[i].module;
    }

    DSCapture capture;
    EXPECT_EQ(capture.deviceCount, static_cast<int>(TypeParam::Listed().size()));
    EXPECT_GE(DeviceIndex(capture, TypeParam::ToneDevice()), 0);
}

TYPED_TEST(CaptureE2E, OpensAListedGuidAndRefusesOthers) {
    const std::vector<Entry> entries = ListEntries();
    const GUID* listed = ListedGuid(entries, TypeParam::ToneDevice());
    ASSERT_NE(listed, nullptr);
    IDirectSoundCapture* device = nullptr;
    EXPECT_EQ(OpenCaptureDevice(listed, &device), DS_OK);
    ASSERT_NE(device, nullptr);
    device->Release();

    GUID unknown = *listed;
    unknown.Data1 ^= 1u;
    const std::string module = ListEntries().at(1).module;
    // The GUID the other backend would give a device of the same name, and a GUID that
    // no backend made.
    const GUID refused[] = {unknown, platform::NameGuid(module, TypeParam::kOtherTag), GUID{}};
    for (const GUID& guid : refused) {
        SCOPED_TRACE(GuidText(guid));
        // Any non-null value: a failed open must clear it.
        device = reinterpret_cast<IDirectSoundCapture*>(&unknown);
        EXPECT_NE(OpenCaptureDevice(&guid, &device), DS_OK);
        EXPECT_EQ(device, nullptr);
    }
}

TYPED_TEST(CaptureE2E, DeliversWhatTheDevicePlays) {
    for (const CaptureCase& c : TypeParam::Captures()) {
        SCOPED_TRACE(c.name);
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
        if (c.heard == Heard::Zeros) {
            EXPECT_EQ(std::count(samples.begin(), samples.end(), int16_t{0}), static_cast<long>(samples.size()));
            continue;
        }
        EXPECT_GE(test::EnergyShareAt(samples, c.rate, kTone, 20.0), 0.95);
        const double level = test::RmsDbfs(samples);
        EXPECT_GT(level, TypeParam::kLevelLow);
        EXPECT_LT(level, TypeParam::kLevelHigh);
        if (c.heard == Heard::ToneExactly) {
            ASSERT_NE(this->backend_.Loop(), nullptr);
            EXPECT_TRUE(IsStretchOfLoop(samples, *this->backend_.Loop())) << "samples lost, repeated or changed";
        }
    }
}

struct FormatCase {
    const char* name;
    WAVEFORMATEX format;
    DWORD bytes;
    HRESULT expected;
};

WAVEFORMATEX With(WAVEFORMATEX f, WORD channels, WORD bits, WORD tag = WAVE_FORMAT_PCM) {
    f.nChannels = channels;
    f.wBitsPerSample = bits;
    f.wFormatTag = tag;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

// One channel is the library's mix of the device's, two are its first two.
TYPED_TEST(CaptureE2E, RingIsRefusedUnlessItIsPcm16OfOneOrTwoChannels) {
    const FormatCase cases[] = {
        {"MonoPcm16", MonoPcm16(44100), 88200, DS_OK},
        {"Stereo", With(MonoPcm16(44100), 2, 16), 176400, DS_OK},
        {"ThreeChannels", With(MonoPcm16(44100), 3, 16), 176400, DSERR_BADFORMAT},
        {"StereoRingOfHalfAFrame", With(MonoPcm16(44100), 2, 16), 176402, DSERR_INVALIDPARAM},
        {"EightBit", With(MonoPcm16(44100), 1, 8), 88200, DSERR_BADFORMAT},
        {"Float", With(MonoPcm16(44100), 1, 32, 3), 88200, DSERR_BADFORMAT},
        {"RateZero", MonoPcm16(0), 88200, DSERR_BADFORMAT},
        {"RingOfOddSize", MonoPcm16(44100), 88201, DSERR_INVALIDPARAM},
        {"EmptyRing", MonoPcm16(44100), 0, DSERR_INVALIDPARAM},
    };
    const std::vector<Entry> entries = ListEntries();
    const GUID* tone = ListedGuid(entries, TypeParam::ToneDevice());
    ASSERT_NE(tone, nullptr);
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        RawCapture raw;
        EXPECT_EQ(raw.Open(c.format, c.bytes, tone), c.expected);
        EXPECT_EQ(raw.buffer != nullptr, c.expected == DS_OK);
    }
}

// Left to itself the server hands a source's audio over two seconds at a time (its
// silent source shows it), and a sound card a whole buffer at a time: levels need the
// ring to fill in small steps, and only while it runs.
TYPED_TEST(CaptureE2E, RingFillsInSmallStepsOnlyWhileStarted) {
    const std::vector<Entry> entries = ListEntries();
    for (const char* description : TypeParam::SteppingDevices()) {
        SCOPED_TRACE(description);
        const GUID* guid = ListedGuid(entries, description);
        ASSERT_NE(guid, nullptr) << description << " is not listed";
        RawCapture raw;
        ASSERT_EQ(raw.Open(MonoPcm16(44100), 88200, guid), DS_OK);
        const DWORD idle = raw.Position();
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_EQ(raw.Position(), idle) << "the ring fills before Start";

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
        EXPECT_GE(moves, TypeParam::kMinMoves);
        EXPECT_LE(moves, TypeParam::kMaxMoves);

        const auto stopping = Clock::now();
        ASSERT_EQ(raw.buffer->Stop(), DS_OK);
        EXPECT_LT(Clock::now() - stopping, milliseconds(200));
        const DWORD stopped = raw.Position();
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_EQ(raw.Position(), stopped) << "the ring fills after Stop";

        ASSERT_EQ(raw.buffer->Start(DSCBSTART_LOOPING), DS_OK);
        const auto deadline = Clock::now() + milliseconds(2000);
        while (raw.Position() == stopped && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
        EXPECT_NE(raw.Position(), stopped) << "no data after the second Start";
    }
}

TYPED_TEST(CaptureE2E, DeviceLostDuringCaptureFailsTheRingThenOthersOpen) {
    ASSERT_TRUE(this->backend_.AddDoomed());
    DSCapture capture;
    const int doomed = DeviceIndex(capture, this->backend_.Doomed());
    ASSERT_GE(doomed, 0);
    ASSERT_TRUE(capture.Start(doomed, 88200, 44100));
    EXPECT_EQ(CaptureSamples(capture, 4410, 44100).size(), 4410u);

    ASSERT_TRUE(this->backend_.RemoveDoomed());
    EXPECT_TRUE(WaitUntilGone(capture));
    std::vector<int16_t> chunk(441);
    EXPECT_FALSE(capture.Read(chunk.data(), 2 * 441));
    const auto stopping = Clock::now();
    capture.Stop();
    EXPECT_LT(Clock::now() - stopping, milliseconds(200));

    // The gone device no longer opens; the others still do, on the same list.
    EXPECT_FALSE(capture.Start(doomed, 88200, 44100));
    ASSERT_TRUE(capture.Start(DeviceIndex(capture, TypeParam::ToneDevice()), 88200, 44100));
    const std::vector<int16_t> samples = CaptureOneSecond(capture, 44100);
    ASSERT_EQ(samples.size(), 44100u);
    EXPECT_GE(test::EnergyShareAt(samples, 44100, kTone, 20.0), 0.95);
}

// What only the sound server's backend has.
class ServerCapture : public CaptureE2E<ServerBackend> {};

// The probe program lists the server's sources and hears the tone.
TEST_F(ServerCapture, ProbeListsTheSourcesAndHearsTheTone) {
    std::string output;
    const std::string command =
        std::string(HALVANE_CAPTURE_PROBE) + " --device '" + ServerBackend::kMonitor + "' --seconds 1";
    ASSERT_EQ(test::RunCommand(command, &output), 0) << output;
    EXPECT_NE(output.find(ServerBackend::kMonitor), std::string::npos) << output;
    EXPECT_NE(output.find(ServerBackend::kSilence), std::string::npos) << output;
    const size_t at = output.find("dominant ");
    ASSERT_NE(at, std::string::npos) << output;
    const double dominant = std::atof(output.c_str() + at + std::strlen("dominant "));
    EXPECT_NEAR(dominant, kTone, 5.0) << output;
}

// A server of its own, which the test stops, freezes or starts again; no ALSA devices
// to fall back on.
class CaptureServerLoss : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(alsa_.Write(kNoAlsaDevices));
        ASSERT_TRUE(server_.Start()) << "the private server did not start (see " << server_.Dir() << ")";
        ASSERT_TRUE(server_.Play(kTone));
    }

    test::PrivateAlsaConfig alsa_{kTone};
    test::PrivatePulseServer server_;
};

TEST_F(CaptureServerLoss, ServerGoneFailsTheRingAndALaterStartConnectsAgain) {
    DSCapture capture;
    const int monitor = DeviceIndex(capture, ServerBackend::kMonitor);
    ASSERT_GE(monitor, 0);
    ASSERT_TRUE(capture.Start(monitor, 88200, 44100));
    EXPECT_EQ(CaptureSamples(capture, 4410, 44100).size(), 4410u);

    server_.Stop();
    EXPECT_TRUE(WaitUntilGone(capture));
    const auto begin = Clock::now();
    EXPECT_FALSE(capture.Start(monitor, 88200, 44100));
    EXPECT_LT(Clock::now() - begin, milliseconds(1000));

    // Back at the same address: the device listed before opens again under its GUID.
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(server_.Play(kTone));
    ASSERT_TRUE(capture.Start(monitor, 88200, 44100));
    const std::vector<int16_t> samples = CaptureOneSecond(capture, 44100);
    ASSERT_EQ(samples.size(), 44100u);
    EXPECT_GE(test::EnergyShareAt(samples, 44100, kTone, 20.0), 0.95);
}

// A server that stops answering (here: stopped by a signal) holds up no call for
// longer than its bounded wait.
TEST_F(CaptureServerLoss, FrozenServerHoldsUpNoCall) {
    const pid_t pid = server_.Pid();
    ASSERT_GT(pid, 0);

    auto capture = std::make_unique<DSCapture>();
    const int monitor = DeviceIndex(*capture, ServerBackend::kMonitor);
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

    // Once the server answers again, so does the default device. A server just woken
    // works through what queued up while it was stopped, so on a loaded machine the
    // first connection may still miss its bound: a few tries are allowed.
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

// With no server to reach (and no ALSA devices), the listing is empty and every open
// fails at once; no server is started in its place, although the client configuration
// would allow one (the client library never starts one for root, so that part needs
// another user).
TEST_P(CaptureNoServer, ListsNothingAndFailsWithinASecond) {
    test::PrivateAlsaConfig alsa(kTone);
    ASSERT_TRUE(alsa.Write(kNoAlsaDevices));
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
    EXPECT_NE(OpenCaptureDevice(nullptr, &device), DS_OK);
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

// What only ALSA's backend has.
class AlsaCapture : public CaptureE2E<AlsaBackend> {};

TEST_F(AlsaCapture, DeviceWithoutConversionReportsTheRateItDelivers) {
    const std::vector<Entry> entries = ListEntries();
    const GUID* rigid = ListedGuid(entries, AlsaBackend::kRigid);
    ASSERT_NE(rigid, nullptr);
    IDirectSoundCapture* device = nullptr;
    ASSERT_EQ(OpenCaptureDevice(rigid, &device), DS_OK);
    WAVEFORMATEX wanted = MonoPcm16(44100);
    DSCBUFFERDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwBufferBytes = 88200;
    desc.lpwfxFormat = &wanted;
    IDirectSoundCaptureBuffer* buffer = nullptr;
    ASSERT_EQ(device->CreateCaptureBuffer(&desc, &buffer, nullptr), DS_OK);
    WAVEFORMATEX format = {};
    EXPECT_EQ(buffer->GetFormat(&format, sizeof format, nullptr), DS_OK);
    EXPECT_EQ(format.nSamplesPerSec, 48000u);
    EXPECT_EQ(format.nAvgBytesPerSec, 96000u);
    // One buffer at a time on a device.
    IDirectSoundCaptureBuffer* second = nullptr;
    EXPECT_NE(device->CreateCaptureBuffer(&desc, &second, nullptr), DS_OK);
    EXPECT_EQ(second, nullptr);
    buffer->Release();
    device->Release();

    // So the capture device refuses it at 44100 Hz, and captures at its own rate.
    DSCapture capture;
    const int index = DeviceIndex(capture, AlsaBackend::kRigid);
    EXPECT_FALSE(capture.Start(index, 88200, 44100));
    ASSERT_TRUE(capture.Start(index, 96000, 48000));
    EXPECT_EQ(CaptureSamples(capture, 4800, 48000).size(), 4800u);
}

TEST_F(AlsaCapture, OverrunIsRecoveredAndCaptureGoesOn) {
    DSCapture capture;
    ASSERT_TRUE(capture.Start(DeviceIndex(capture, AlsaBackend::kOverrun), 88200, 44100));
    // The overrun comes 300 ms in; this spans it and a second after it.
    const std::vector<int16_t> samples = CaptureSamples(capture, 66150, 44100);
    ASSERT_EQ(samples.size(), 66150u) << "capture stopped at the overrun";
    const std::vector<int16_t> after(samples.end() - 44100, samples.end());
    EXPECT_GE(test::EnergyShareAt(after, 44100, kTone, 20.0), 0.95);
}

TEST_F(AlsaCapture, DeviceHeldByAnotherProgramFailsAtOnce) {
    const std::vector<Entry> entries = ListEntries();
    const GUID* busy = ListedGuid(entries, AlsaBackend::kBusy);
    ASSERT_NE(busy, nullptr);
    const auto begin = Clock::now();
    IDirectSoundCapture* device = nullptr;
    EXPECT_NE(OpenCaptureDevice(busy, &device), DS_OK);
    EXPECT_EQ(device, nullptr);
    // A blocking open would wait for the device.
    EXPECT_LT(Clock::now() - begin, milliseconds(1000));
}

// A server that answers is preferred to ALSA; once it has gone, the next listing is
// ALSA's, and devices open from that listing.
TEST_F(AlsaCapture, ListingIsTheServersWhileOneAnswersAndAlsasAfterItStops) {
    test::PrivatePulseServer server;
    ASSERT_TRUE(server.Start()) << "the private server did not start (see " << server.Dir() << ")";
    ASSERT_TRUE(server.Play(kTone));
    std::set<std::string> descriptions;
    for (const Entry& entry : ListEntries())
        if (entry.hasGuid) descriptions.insert(entry.description);
    EXPECT_EQ(descriptions, (std::set<std::string>{ServerBackend::kMonitor, ServerBackend::kSilence,
                                                   ServerBackend::kTonePlayer}));
    {
        DSCapture capture;
        ASSERT_TRUE(capture.Start(DeviceIndex(capture, ServerBackend::kMonitor), 88200, 44100));
        EXPECT_EQ(CaptureSamples(capture, 4410, 44100).size(), 4410u);
    }

    DSCapture listedByServer;
    ASSERT_EQ(listedByServer.deviceCount, 3);
    server.Stop();
    const auto begin = Clock::now();
    const std::vector<Entry> alsaEntries = ListEntries();
    EXPECT_LT(Clock::now() - begin, milliseconds(1000));
    EXPECT_NE(ListedGuid(alsaEntries, AlsaBackend::kTone44), nullptr);
    EXPECT_EQ(ListedGuid(alsaEntries, ServerBackend::kSilence), nullptr);

    // A device of the server's listing is the server's, which has gone.
    EXPECT_FALSE(listedByServer.Start(DeviceIndex(listedByServer, ServerBackend::kMonitor), 88200, 44100));
    DSCapture capture;
    ASSERT_TRUE(capture.Start(DeviceIndex(capture, AlsaBackend::kTone44), 88200, 44100));
    const std::vector<int16_t> samples = CaptureOneSecond(capture, 44100);
    ASSERT_EQ(samples.size(), 44100u);
    EXPECT_TRUE(IsStretchOfLoop(samples, *backend_.Loop()));
}

// The exported functions, as a host on a board with a microphone and no sound server
// calls them.
TEST_F(AlsaCapture, ExportedFunctionsCaptureFromAlsa) {
    constexpr int kBands = 3;
    const double bands[kBands] = {250.0, 1000.0, 4000.0};
    HlvHandle analyzer = HlvCreate();
    ASSERT_NE(analyzer, nullptr);
    struct Release {
        HlvHandle h;
        ~Release() { HlvRelease(h); }
    } release{analyzer};

    int tone = -1;
    for (int i = 0; i < HlvGetNumDevs(analyzer); ++i)
        if (std::strcmp(HlvGetDevName(analyzer, i), AlsaBackend::kTone44) == 0) tone = i;
    ASSERT_GE(tone, 0);
    ASSERT_EQ(HlvStart(analyzer, tone, 44100, kBands, bands), 1);

    // A second of frames, after the bands have had a moment to settle. The frames
    // counted are those delivered since the last drain before the count began; a busy
    // machine may end the window late, so the count is judged against the window measured.
    double levels[kBands];
    int frames = 0;
    int toneOnTop = 0;
    const auto settled = Clock::now() + milliseconds(300);
    const auto end = settled + milliseconds(1000);
    auto from = Clock::now();
    while (Clock::now() < end) {
        const bool counting = Clock::now() >= settled;
        while (HlvGetSpect(analyzer, levels)) {
            if (!counting) continue;
            ++frames;
            if (levels[1] > levels[0] && levels[1] > levels[2]) ++toneOnTop;
        }
        if (!counting) from = Clock::now();
        std::this_thread::sleep_for(milliseconds(10));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    // 44100 Hz in frames of 150 samples: 294 a second.
    EXPECT_GE(frames, 200) << "in " << seconds << " s";
    EXPECT_LE(frames, 294.0 * seconds + 106.0) << "in " << seconds << " s";
    EXPECT_GE(toneOnTop, frames * 9 / 10) << toneOnTop << " of " << frames;
    HlvStop(analyzer);
}

}  // namespace
}  // namespace halvane
