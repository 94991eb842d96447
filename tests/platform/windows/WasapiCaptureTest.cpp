// The Windows entry points and the WASAPI capture device under Wine, against the
// private sound server that run-wasapi.sh starts: the listing keeps DirectSound's
// devices and adds loopback entries only for outputs whose loopback opens; the
// capture thread, opened exactly as for loopback but on capture endpoints without
// the loopback flag, fills the ring with what plays, through the endpoint's own
// conversion and through the mix-format path, and with silence at the rate while the
// endpoint delivers nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ToneAnalysis.h"
#include "capture/CaptureBackends.h"
#include "capture/DSCapture.h"
#include "analysis/OctaveBank.h"
#include "platform/wasapi/Apartment.h"
#include "platform/wasapi/Endpoints.h"
#include "platform/wasapi/WasapiCaptureDevice.h"
#include "platform/seam/DirectSoundCapture.h"

namespace halvane::wasapi {
namespace {

constexpr DWORD kRate = 44100;

struct Entry {
    bool hasGuid;
    GUID guid;
    std::string description;
};

BOOL CALLBACK Collect(LPGUID guid, LPCSTR description, LPCSTR, LPVOID context) {
    static_cast<std::vector<Entry>*>(context)->push_back({guid != nullptr, guid ? *guid : GUID{}, description});
    return TRUE;
}

std::vector<Endpoint> Endpoints(EDataFlow flow) {
    std::vector<Endpoint> endpoints;
    EXPECT_EQ(RunInApartment([&] { return ListEndpoints(flow, endpoints); }), S_OK);
    return endpoints;
}

std::wstring IdOf(EDataFlow flow, const std::string& name) {
    for (const Endpoint& e : Endpoints(flow))
        if (e.name == name) return e.id;
    return std::wstring();
}

// A capture buffer of one second at kRate on the endpoint `name`, started.
struct Capture {
    IDirectSoundCapture* device = nullptr;
    IDirectSoundCaptureBuffer* buffer = nullptr;
    DWORD offset = 0;
    DWORD ring = 0;

    // A ring of `channels` (1: the mix; 2: the endpoint's first two), interleaved.
    Capture(EDataFlow flow, const std::string& name, const StreamOptions& options, WORD channels = 1)
        : ring(2 * kRate * channels) {
        const std::wstring id = IdOf(flow, name);
        EXPECT_FALSE(id.empty()) << "no endpoint " << name;
        if (id.empty() || WasapiCaptureDevice::OpenEndpoint(id, options, &device) != DS_OK) return;
        WAVEFORMATEX format = {WAVE_FORMAT_PCM, channels, kRate, 2u * channels * kRate,
                               static_cast<WORD>(2 * channels), 16, 0};
        DSCBUFFERDESC desc = {};
        desc.dwSize = sizeof desc;
        desc.dwBufferBytes = ring;
        desc.lpwfxFormat = &format;
        EXPECT_EQ(device->CreateCaptureBuffer(&desc, &buffer, nullptr), DS_OK);
        if (buffer) {
            EXPECT_EQ(buffer->Start(DSCBSTART_LOOPING), DS_OK);
        }
    }
    ~Capture() {
        if (buffer) {
            buffer->Stop();
            buffer->Release();
        }
        if (device) device->Release();
    }

    // Everything the ring receives for `seconds`, read every 5 ms as a host would.
    std::vector<int16_t> Read(double seconds) {
        std::vector<int16_t> samples;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (buffer && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            DWORD position = 0;
            if (buffer->GetCurrentPosition(nullptr, &position) != DS_OK) break;
            const DWORD waiting = (position + ring - offset) % ring;
            if (waiting == 0) continue;
            void* first = nullptr;
            void* second = nullptr;
            DWORD firstBytes = 0, secondBytes = 0;
            if (buffer->Lock(offset, waiting, &first, &firstBytes, &second, &secondBytes, 0) != DS_OK) break;
            const auto* a = static_cast<const int16_t*>(first);
            samples.insert(samples.end(), a, a + firstBytes / 2);
            if (second) {
                const auto* b = static_cast<const int16_t*>(second);
                samples.insert(samples.end(), b, b + secondBytes / 2);
            }
            buffer->Unlock(first, firstBytes, second, secondBytes);
            offset = (offset + waiting) % ring;
        }
        return samples;
    }
};

// The power the host's 1000 Hz band settles to, in dB, over the second half of `samples`.
double BandDb(const std::vector<int16_t>& samples) {
    OctaveBank bank;
    const double frequency = 1000.0;
    bank.Init(&frequency, kRate, 1);
    double sum = 0.0;
    int count = 0;
    for (size_t at = 0; at + 150 <= samples.size(); at += 150) {
        double power = 0.0;
        bank.Process(&samples[at], 150, &power);
        if (at >= samples.size() / 2) {
            sum += power;
            ++count;
        }
    }
    return 10.0 * std::log10(sum / count);
}

TEST(WindowsListing, AddsALoopbackEntryForEveryOutputWhoseLoopbackOpensAndNoOther) {
    std::vector<Entry> directSound;
    ::DirectSoundCaptureEnumerateA(&Collect, &directSound);
    std::vector<Entry> entries;
    ASSERT_EQ(ListCaptureDevices(&Collect, &entries), DS_OK);

    // DirectSound's entries first, as DirectSound gives them.
    ASSERT_GE(entries.size(), directSound.size());
    std::vector<std::string> theirs, ours;
    for (size_t i = 0; i < directSound.size(); ++i) {
        theirs.push_back(directSound[i].description);
        ours.push_back(entries[i].description);
        EXPECT_FALSE(directSound[i].hasGuid && IsLoopbackGuid(directSound[i].guid)) << theirs.back();
    }
    std::sort(theirs.begin(), theirs.end());
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, theirs);

    const std::vector<Endpoint> outputs = Endpoints(eRender);
    bool sinkListed = false;
    for (const Endpoint& e : outputs) sinkListed = sinkListed || e.name == "Test_Sink";
    ASSERT_TRUE(sinkListed) << "the test sink is not an active output";
    size_t opening = 0;
    for (size_t k = 0; k < outputs.size(); ++k) {
        bool opens = false;
        RunInApartment([&] {
            opens = LoopbackOpens(outputs[k].id);
            return S_OK;
        });
        const GUID guid = LoopbackGuid(outputs[k].id);
        EXPECT_TRUE(IsLoopbackGuid(guid));
        size_t at = entries.size();
        for (size_t i = directSound.size(); i < entries.size(); ++i)
            if (entries[i].hasGuid && std::memcmp(&entries[i].guid, &guid, sizeof guid) == 0) at = i;
        EXPECT_EQ(at < entries.size(), opens) << outputs[k].name;
        if (at < entries.size()) {
            EXPECT_EQ(entries[at].description, "Loopback: " + outputs[k].name);
            // The outputs in their order, the default first.
            EXPECT_EQ(at, directSound.size() + opening);
            ++opening;
        }
    }
    EXPECT_EQ(entries.size(), directSound.size() + opening);

    // This machine's Wine accepts the loopback flag and fails later.
    const char* expected = std::getenv("HALVANE_LOOPBACK_EXPECTED");
    if (expected && std::string(expected) == "0") {
        EXPECT_EQ(opening, 0u);
    }
}

TEST(WindowsListing, LoopbackGuidsAreStableAndApart) {
    const GUID a = LoopbackGuid(L"{0.0.0.00000000}.{a}");
    const GUID again = LoopbackGuid(L"{0.0.0.00000000}.{a}");
    EXPECT_EQ(std::memcmp(&a, &again, sizeof a), 0);
    const GUID b = LoopbackGuid(L"{0.0.0.00000000}.{b}");
    EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
    // A random GUID (version 4) goes to DirectSound.
    const GUID random = {0x3f2504e0, 0x4f89, 0x41d3, {0x9a, 0x0c, 0x03, 0x05, 0xe8, 0x2c, 0x33, 0x01}};
    EXPECT_FALSE(IsLoopbackGuid(random));
}

TEST(WasapiCapture, HearsTheToneThroughTheEndpointsConversion) {
    Capture capture(eCapture, "Monitor of Test_Sink", StreamOptions{false, true});
    ASSERT_NE(capture.buffer, nullptr);
    WAVEFORMATEX format = {};
    ASSERT_EQ(capture.buffer->GetFormat(&format, sizeof format, nullptr), DS_OK);
    EXPECT_EQ(format.nSamplesPerSec, kRate);
    EXPECT_EQ(format.nBlockAlign, 2);
    capture.Read(0.3);
    const std::vector<int16_t> samples = capture.Read(1.0);
    EXPECT_NEAR(static_cast<double>(samples.size()), kRate, kRate * 0.1);
    EXPECT_GT(test::EnergyShareAt(samples, kRate, 1000.0, 50.0), 0.95);

    // Stopped, the thread writes no more.
    EXPECT_EQ(capture.buffer->Stop(), DS_OK);
    DWORD before = 0, after = 0;
    capture.buffer->GetCurrentPosition(nullptr, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    capture.buffer->GetCurrentPosition(nullptr, &after);
    EXPECT_EQ(before, after);
}

// A 48000 Hz output and a 44100 Hz analyzer: the library's own down-mix and resampler.
// The tone reads in the 1000 Hz band within 0.25 dB of the same tone made at 44100 Hz.
TEST(WasapiCapture, MixFormatPathPutsTheToneInTheRightBandAtTheRightLevel) {
    // The endpoint's mix is at 48000 Hz: the library converts.
    const std::wstring id = IdOf(eCapture, "Monitor of Sink48");
    uint32_t mixRate = 0;
    bool converted = true;
    EXPECT_EQ(RunInApartment([&] {
                  EndpointStream stream;
                  const HRESULT opened = stream.Open(id, StreamOptions{false, false}, kRate);
                  mixRate = stream.Rate();
                  converted = stream.Converted();
                  return opened;
              }),
              S_OK);
    EXPECT_EQ(mixRate, 48000u);
    EXPECT_FALSE(converted);

    Capture capture(eCapture, "Monitor of Sink48", StreamOptions{false, false});
    ASSERT_NE(capture.buffer, nullptr);
    capture.Read(0.3);
    const std::vector<int16_t> samples = capture.Read(1.5);
    EXPECT_NEAR(static_cast<double>(samples.size()), 1.5 * kRate, 1.5 * kRate * 0.1);
    EXPECT_GT(test::EnergyShareAt(samples, kRate, 1000.0, 50.0), 0.99);
    // What the sound server plays: 1 kHz at half of full scale.
    std::vector<int16_t> reference(samples.size());
    for (size_t i = 0; i < reference.size(); ++i)
        reference[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * 3.14159265358979323846 * 1000.0 *
                                                                            static_cast<double>(i) / kRate)));
    EXPECT_NEAR(BandDb(samples), BandDb(reference), 0.25);
}

// A ring of two channels carries each of the stereo endpoint's channels, through the
// endpoint's conversion and through the mix-format path alike.
TEST(WasapiCapture, TwoChannelRingsCarryEachChannelOnBothPaths) {
    struct Path {
        const char* endpoint;
        StreamOptions options;
    };
    for (const Path& path : {Path{"Monitor of Test_Sink", StreamOptions{false, true}},
                             Path{"Monitor of Sink48", StreamOptions{false, false}}}) {
        SCOPED_TRACE(path.endpoint);
        Capture capture(eCapture, path.endpoint, path.options, 2);
        ASSERT_NE(capture.buffer, nullptr);
        WAVEFORMATEX format = {};
        ASSERT_EQ(capture.buffer->GetFormat(&format, sizeof format, nullptr), DS_OK);
        EXPECT_EQ(format.nChannels, 2);
        EXPECT_EQ(format.nBlockAlign, 4);
        capture.Read(0.3);
        const std::vector<int16_t> frames = capture.Read(1.0);
        ASSERT_EQ(frames.size() % 2, 0u);
        for (size_t channel = 0; channel < 2; ++channel) {
            std::vector<int16_t> samples;
            for (size_t i = channel; i < frames.size(); i += 2) samples.push_back(frames[i]);
            EXPECT_NEAR(static_cast<double>(samples.size()), kRate, kRate * 0.1) << "channel " << channel;
            EXPECT_GT(test::EnergyShareAt(samples, kRate, 1000.0, 50.0), 0.95) << "channel " << channel;
        }
    }
}

// An endpoint that delivers nothing (its sink suspended): silence at the rate.
TEST(WasapiCapture, WritesSilenceAtTheRateWhileNothingArrives) {
    Capture capture(eCapture, "Monitor of Quiet", StreamOptions{false, true});
    ASSERT_NE(capture.buffer, nullptr);
    capture.Read(0.3);
    // A busy machine may end the reading late: the rate is judged by the time measured.
    const auto from = std::chrono::steady_clock::now();
    const std::vector<int16_t> samples = capture.Read(2.0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    EXPECT_NEAR(static_cast<double>(samples.size()), seconds * kRate, seconds * kRate * 0.05)
        << "in " << seconds << " s";
    for (const int16_t s : samples) ASSERT_EQ(s, 0);
}

// DirectSound's own capture devices through the capture device: channel 0 is
// DirectSound's mono capture, channels 1 and 2 each take one channel of a two-channel
// capture; the tone plays on both.
TEST(DirectSoundChannels, EachChannelOfTheDevicesCaptureHearsTheTone) {
    DSCapture capture;
    int index = -1;
    for (int i = 0; i < capture.deviceCount && index < 0; ++i)
        if (!IsLoopbackGuid(capture.deviceGuids[i]) && std::strstr(capture.deviceNames[i], "Test_Sink")) index = i;
    ASSERT_GE(index, 0) << "DirectSound lists no capture device of the test sink";
    for (const int channel : {0, 1, 2}) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        ASSERT_TRUE(capture.Start(index, 2 * kRate, kRate, channel));
        // A second after the first 0.3, read 10 ms at a time as a host would.
        std::vector<int16_t> samples;
        std::vector<int16_t> block(kRate / 100);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (samples.size() < kRate * 13 / 10 && std::chrono::steady_clock::now() < end) {
            if (capture.Read(block.data(), static_cast<uint32_t>(2 * block.size())))
                samples.insert(samples.end(), block.begin(), block.end());
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_GE(samples.size(), static_cast<size_t>(kRate * 13 / 10));
        samples.erase(samples.begin(), samples.begin() + kRate * 3 / 10);
        EXPECT_GT(test::EnergyShareAt(samples, kRate, 1000.0, 50.0), 0.95);
    }
}

TEST(WasapiCapture, RefusesWhatTheRingCannotHold) {
    const std::wstring id = IdOf(eCapture, "Monitor of Test_Sink");
    IDirectSoundCapture* device = nullptr;
    ASSERT_EQ(WasapiCaptureDevice::OpenEndpoint(id, StreamOptions{false, true}, &device), DS_OK);
    // One channel (the mix) or two (the endpoint's first two), no more.
    WAVEFORMATEX three = {WAVE_FORMAT_PCM, 3, kRate, 6 * kRate, 6, 16, 0};
    DSCBUFFERDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwBufferBytes = 6 * kRate;
    desc.lpwfxFormat = &three;
    IDirectSoundCaptureBuffer* buffer = nullptr;
    EXPECT_EQ(device->CreateCaptureBuffer(&desc, &buffer, nullptr), DSERR_BADFORMAT);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(device->CreateCaptureBuffer(nullptr, &buffer, nullptr), DSERR_INVALIDPARAM);
    device->Release();
}

}  // namespace
}  // namespace halvane::wasapi
