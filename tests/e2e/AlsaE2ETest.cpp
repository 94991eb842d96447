// Capture on a machine without a sound server, through the Linux entry points: the
// listing and the capture devices come from ALSA. Each test writes a private ALSA
// configuration that holds only its own devices, on a capture plugin of the tests'
// own (AlsaTestPcm.cpp) that delivers a known tone on the clock as a sound card
// would, and points the sound server's client at a socket that does not exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AlsaTestCard.h"
#include "CaptureHelpers.h"
#include "CaseName.h"
#include "PrivatePulseServer.h"
#include "Signals.h"
#include "ToneAnalysis.h"
#include "capture/DSCapture.h"
#include "halvane.h"
#include "platform/pulse/PulseSources.h"

#ifndef HALVANE_ALSA_TEST_PCM
#error "HALVANE_ALSA_TEST_PCM names the test capture plugin"
#endif

namespace halvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr double kTone = 1000.0;
constexpr int kToneRate = 44100;
// Full scale / 2: -6 dBFS peaks, about -9 dBFS RMS.
constexpr double kToneAmplitude = 16384.0;

constexpr const char* kTone44 = "Halvane Tone - Clocked test capture";
constexpr const char* kAnyRate = "Halvane Tone at any rate";
constexpr const char* kRigid = "Rigid 48 kHz";
constexpr const char* kOverrun = "Overruns once";
constexpr const char* kBusy = "Held by another program";
constexpr const char* kUnplugged = "Unplugged later";

using test::CaptureOneSecond;
using test::CaptureSamples;
using test::CaseName;
using test::DeviceIndex;
using test::Entry;
using test::ListEntries;
using test::PrintCase;
using test::SameGuid;
using test::WaitUntilGone;

// Every device of the configuration: its definition, the description its hint gives
// (null: no hint), and what the listing shows for it (null: not listed).
struct DeviceDefinition {
    const char* name;
    const char* definition;  // DIR stands for the test's directory
    const char* hint;
    const char* listedAs;
};

const DeviceDefinition kDevices[] = {
    {"tone", R"(type hw file "DIR/tone.raw")", "Halvane Tone\nClocked test capture", kTone44},
    {"anyrate", R"(type plug slave.pcm "tone")", kAnyRate, kAnyRate},
    {"rigid", R"(type hw file "DIR/tone.raw" rate 48000)", kRigid, kRigid},
    {"overrun", R"(type hw file "DIR/tone.raw" overrun_ms 300)", kOverrun, kOverrun},
    {"busy", R"(type hw file "DIR/tone.raw" busy true)", kBusy, kBusy},
    {"unplugged", R"(type hw file "DIR/tone.raw" gone "DIR/unplugged")", kUnplugged, kUnplugged},
    // Playback only: ALSA hands a hint out as NAME...|DESC...|IOID..., and marks a sound
    // card's output devices with IOIDOutput so.
    {"speaker", "type null", "Speaker|IOIDOutput", nullptr},
    // The sound server's own devices: with no server they would fail or wait on it.
    {"server", "type pulse", "Through the sound server", nullptr},
    {"default", "type pulse", nullptr, nullptr},
    // So the default device is the machine's own, here the tone.
    {"sysdefault", R"(type plug slave.pcm "tone")", nullptr, nullptr},
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::set<std::string> Descriptions(const std::vector<Entry>& entries) {
    std::set<std::string> descriptions;
    for (const Entry& entry : entries)
        if (entry.hasGuid) descriptions.insert(entry.description);
    return descriptions;
}

// Whether `samples` are consecutive samples of the loop `tone`, from some position on.
bool IsStretchOfLoop(const std::vector<int16_t>& samples, const std::vector<int16_t>& tone) {
    if (samples.empty()) return false;
    for (size_t start = 0; start < tone.size(); ++start) {
        bool same = true;
        for (size_t i = 0; i < samples.size() && same; ++i)
            same = samples[i] == tone[(start + i) % tone.size()];
        if (same) return true;
    }
    return false;
}

// A private ALSA configuration with the devices above, and no sound server.
class AlsaE2E : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/halvane-alsa-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        tone_ = test::Sine(kTone, kToneRate, kToneRate, 0, kToneAmplitude);
        std::ofstream(dir_ + "/tone.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(tone_.data()),
                   static_cast<std::streamsize>(2 * tone_.size()));
        ASSERT_TRUE(WriteConfiguration(true));

        std::ofstream(dir_ + "/client.conf") << "autospawn = no\n";
        environment_.Set("ALSA_CONFIG_PATH", dir_ + "/asound.conf");
        environment_.Set("PULSE_SERVER", "unix:" + dir_ + "/no-server/native");
        environment_.Set("PULSE_CLIENTCONFIG", dir_ + "/client.conf");
        environment_.Unset("DISPLAY");
    }
    void TearDown() override {
        environment_.RestoreAll();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Writes the configuration under a new name and moves it into place, so that ALSA,
    // which looks at the file's identity and time in seconds, sees every change.
    bool WriteConfiguration(bool withUnplugged) {
        std::ofstream out(dir_ + "/asound.conf.new");
        out << test::AlsaTestCardType();
        for (const DeviceDefinition& device : kDevices) {
            if (!withUnplugged && std::strcmp(device.name, "unplugged") == 0) continue;
            out << "pcm." << device.name << " { " << Replace(device.definition, "DIR", dir_);
            if (device.hint) out << " hint { show on description \"" << device.hint << "\" }";
            out << " }\n";
        }
        out.close();
        std::error_code error;
        std::filesystem::rename(dir_ + "/asound.conf.new", dir_ + "/asound.conf", error);
        return out && !error;
    }

    // The device goes as a USB microphone pulled out does: it fails, then is no longer
    // listed.
    bool Unplug() {
        std::ofstream(dir_ + "/unplugged") << "\n";
        return WriteConfiguration(false);
    }

    std::string dir_;
    std::vector<int16_t> tone_;
    test::ScopedEnvironment environment_;
};

TEST_F(AlsaE2E, ListsAlsaCaptureDevicesWhenNoServerAnswers) {
    const auto begin = Clock::now();
    const std::vector<Entry> entries = ListEntries();
    EXPECT_LT(Clock::now() - begin, milliseconds(1000));
    ASSERT_FALSE(entries.empty());
    EXPECT_FALSE(entries[0].hasGuid) << "the default device's entry comes first";

    std::set<std::string> expected;
    for (const DeviceDefinition& device : kDevices)
        if (device.listedAs) expected.insert(device.listedAs);
    EXPECT_EQ(Descriptions(entries), expected);

    std::set<std::pair<std::string, std::string>> seen;
    for (size_t i = 1; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        EXPECT_TRUE(entry.hasGuid) << entry.description;
        EXPECT_FALSE(SameGuid(entry.guid, GUID{})) << entry.description;
        // Not the GUID the sound server's backend would give a source of that name.
        EXPECT_FALSE(SameGuid(entry.guid, pulse::SourceGuid(entry.module))) << entry.module;
        for (size_t j = 1; j < i; ++j) EXPECT_FALSE(SameGuid(entry.guid, entries[j].guid)) << entry.module;
    }
    const std::vector<Entry> again = ListEntries();
    ASSERT_EQ(again.size(), entries.size());
    for (size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(again[i].module, entries[i].module);
        EXPECT_TRUE(SameGuid(again[i].guid, entries[i].guid)) << entries[i].module;
    }

    DSCapture capture;
    EXPECT_EQ(capture.deviceCount, static_cast<int>(expected.size()));
    EXPECT_GE(DeviceIndex(capture, kTone44), 0);
}

struct CaptureCase {
    const char* name;
    const char* device;  // a description; null for the default device
    int32_t rate;
    bool exact;  // the tone's own samples, unconverted
};
void PrintTo(const CaptureCase& row, std::ostream* out) { PrintCase(row, out); }

class AlsaCapture : public AlsaE2E, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(AlsaCapture, DeliversWhatTheDevicePlays) {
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
    EXPECT_GE(test::EnergyShareAt(samples, c.rate, kTone, 20.0), 0.95);
    const double level = test::RmsDbfs(samples);
    EXPECT_NEAR(level, 20.0 * std::log10(kToneAmplitude / 32768.0 / std::sqrt(2.0)), 1.0);
    if (c.exact) {
        EXPECT_TRUE(IsStretchOfLoop(samples, tone_)) << "samples lost, repeated or changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, AlsaCapture,
    ::testing::Values(CaptureCase{"AtTheDevicesRate", kTone44, 44100, true},
                      CaptureCase{"ConvertedTo16000", kAnyRate, 16000, false},
                      CaptureCase{"ConvertedTo48000", kAnyRate, 48000, false},
                      CaptureCase{"DefaultDeviceIsTheMachinesOwn", nullptr, 44100, true}),
    CaseName<CaptureCase>);

TEST_F(AlsaE2E, DeviceWithoutConversionReportsTheRateItDelivers) {
    const std::vector<Entry> entries = ListEntries();
    const auto rigid = std::find_if(entries.begin(), entries.end(),
                                    [](const Entry& entry) { return entry.description == kRigid; });
    ASSERT_NE(rigid, entries.end());
    IDirectSoundCapture* device = nullptr;
    ASSERT_EQ(DirectSoundCaptureCreate(&rigid->guid, &device, nullptr), DS_OK);
    WAVEFORMATEX wanted = {WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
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
    const int index = DeviceIndex(capture, kRigid);
    EXPECT_FALSE(capture.Start(index, 88200, 44100));
    ASSERT_TRUE(capture.Start(index, 96000, 48000));
    EXPECT_EQ(CaptureSamples(capture, 4800, 48000).size(), 4800u);
}

TEST_F(AlsaE2E, RingFillsInSmallStepsOnlyWhileStarted) {
    DSCapture capture;
    ASSERT_TRUE(capture.Start(DeviceIndex(capture, kTone44), 88200, 44100));
    IDirectSoundCaptureBuffer* ring = capture.captureBuffer;
    auto position = [ring] {
        DWORD at = 0;
        EXPECT_EQ(ring->GetCurrentPosition(nullptr, &at), DS_OK);
        return at;
    };
    int moves = 0;
    DWORD last = position();
    const auto end = Clock::now() + milliseconds(1000);
    while (Clock::now() < end) {
        const DWORD now = position();
        if (now != last) ++moves;
        last = now;
        std::this_thread::sleep_for(milliseconds(1));
    }
    // About 100 periods of 10 ms arrive in the second.
    EXPECT_GE(moves, 50);
    EXPECT_LE(moves, 150);

    const auto stopping = Clock::now();
    ASSERT_EQ(ring->Stop(), DS_OK);
    EXPECT_LT(Clock::now() - stopping, milliseconds(200));
    const DWORD stopped = position();
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(position(), stopped) << "the ring fills after Stop";

    ASSERT_EQ(ring->Start(DSCBSTART_LOOPING), DS_OK);
    const auto deadline = Clock::now() + milliseconds(1000);
    while (position() == stopped && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_NE(position(), stopped) << "no data after the second Start";
}

TEST_F(AlsaE2E, OverrunIsRecoveredAndCaptureGoesOn) {
    DSCapture capture;
    ASSERT_TRUE(capture.Start(DeviceIndex(capture, kOverrun), 88200, 44100));
    // The overrun comes 300 ms in; this spans it and a second after it.
    const std::vector<int16_t> samples = CaptureSamples(capture, 66150, 44100);
    ASSERT_EQ(samples.size(), 66150u) << "capture stopped at the overrun";
    const std::vector<int16_t> after(samples.end() - 44100, samples.end());
    EXPECT_GE(test::EnergyShareAt(after, 44100, kTone, 20.0), 0.95);
}

TEST_F(AlsaE2E, DeviceHeldByAnotherProgramFailsAtOnce) {
    const std::vector<Entry> entries = ListEntries();
    const auto busy = std::find_if(entries.begin(), entries.end(),
                                   [](const Entry& entry) { return entry.description == kBusy; });
    ASSERT_NE(busy, entries.end());
    const auto begin = Clock::now();
    IDirectSoundCapture* device = nullptr;
    EXPECT_NE(DirectSoundCaptureCreate(&busy->guid, &device, nullptr), DS_OK);
    EXPECT_EQ(device, nullptr);
    // A blocking open would wait for the device.
    EXPECT_LT(Clock::now() - begin, milliseconds(1000));
}

TEST_F(AlsaE2E, UnpluggedDeviceFailsTheRingThenOthersOpen) {
    DSCapture capture;
    const int unplugged = DeviceIndex(capture, kUnplugged);
    ASSERT_GE(unplugged, 0);
    ASSERT_TRUE(capture.Start(unplugged, 88200, 44100));
    EXPECT_EQ(CaptureSamples(capture, 4410, 44100).size(), 4410u);

    ASSERT_TRUE(Unplug());
    EXPECT_TRUE(WaitUntilGone(capture));
    std::vector<int16_t> chunk(441);
    EXPECT_FALSE(capture.Read(chunk.data(), 2 * 441));
    const auto stopping = Clock::now();
    capture.Stop();
    EXPECT_LT(Clock::now() - stopping, milliseconds(200));

    // The gone device no longer opens; the others still do, on the same list.
    EXPECT_FALSE(capture.Start(unplugged, 88200, 44100));
    ASSERT_TRUE(capture.Start(DeviceIndex(capture, kTone44), 88200, 44100));
    const std::vector<int16_t> samples = CaptureOneSecond(capture, 44100);
    ASSERT_EQ(samples.size(), 44100u);
    EXPECT_GE(test::EnergyShareAt(samples, 44100, kTone, 20.0), 0.95);
}

// A server that answers is preferred to ALSA; once it has gone, the next listing is
// ALSA's, and devices open from that listing.
TEST_F(AlsaE2E, ListingIsTheServersWhileOneAnswersAndAlsasAfterItStops) {
    test::PrivatePulseServer server;
    ASSERT_TRUE(server.Start()) << "the private server did not start (see " << server.Dir() << ")";
    ASSERT_TRUE(server.Play(kTone));
    const std::set<std::string> serverSources = {"Monitor of Test_Sink", "Silence"};
    EXPECT_EQ(Descriptions(ListEntries()), serverSources);
    {
        DSCapture capture;
        ASSERT_TRUE(capture.Start(DeviceIndex(capture, "Monitor of Test_Sink"), 88200, 44100));
        EXPECT_EQ(CaptureSamples(capture, 4410, 44100).size(), 4410u);
    }

    DSCapture listedByServer;
    ASSERT_EQ(listedByServer.deviceCount, 2);
    server.Stop();
    const auto begin = Clock::now();
    const std::set<std::string> alsaDevices = Descriptions(ListEntries());
    EXPECT_LT(Clock::now() - begin, milliseconds(1000));
    EXPECT_EQ(alsaDevices.count(kTone44), 1u);
    EXPECT_EQ(alsaDevices.count("Silence"), 0u);

    // A device of the server's listing is not one of ALSA's.
    EXPECT_FALSE(listedByServer.Start(DeviceIndex(listedByServer, "Monitor of Test_Sink"), 88200, 44100));
    DSCapture capture;
    ASSERT_TRUE(capture.Start(DeviceIndex(capture, kTone44), 88200, 44100));
    const std::vector<int16_t> samples = CaptureOneSecond(capture, 44100);
    ASSERT_EQ(samples.size(), 44100u);
    EXPECT_TRUE(IsStretchOfLoop(samples, tone_));
}

// The exported functions, as a host on a board with a microphone and no sound server
// calls them.
TEST_F(AlsaE2E, ExportedFunctionsCaptureFromAlsa) {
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
        if (std::strcmp(HlvGetDevName(analyzer, i), kTone44) == 0) tone = i;
    ASSERT_GE(tone, 0);
    ASSERT_EQ(HlvStart(analyzer, tone, 44100, kBands, bands), 1);

    // A second of frames, after the bands have had a moment to settle.
    double levels[kBands];
    int frames = 0;
    int toneOnTop = 0;
    const auto settled = Clock::now() + milliseconds(300);
    const auto end = settled + milliseconds(1000);
    while (Clock::now() < end) {
        while (HlvGetSpect(analyzer, levels)) {
            if (Clock::now() < settled) continue;
            ++frames;
            if (levels[1] > levels[0] && levels[1] > levels[2]) ++toneOnTop;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    // 44100 Hz in frames of 150 samples: 294 a second.
    EXPECT_GE(frames, 200);
    EXPECT_LE(frames, 400);
    EXPECT_GE(toneOnTop, frames * 9 / 10) << toneOnTop << " of " << frames;
    HlvStop(analyzer);
}

}  // namespace
}  // namespace halvane
