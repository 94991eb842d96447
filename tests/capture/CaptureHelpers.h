// What the end-to-end capture tests do through the capture device and the entry
// points: read a stretch of samples as a host's loop would, find a listed device,
// list the entries with their GUIDs (compared with Guids.h), and wait for a lost device
// to fail the ring.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Guids.h"
#include "capture/CaptureBackends.h"
#include "capture/DSCapture.h"

namespace halvane::test {

// Reads `count` samples through `capture`, a block of 10 ms at a time, waiting for
// them as a host's loop would; fewer when `limit` passes first.
inline std::vector<int16_t> CaptureSamples(DSCapture& capture, size_t count, int32_t rate,
                                           std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    using Clock = std::chrono::steady_clock;
    const size_t block = static_cast<size_t>(rate / 100);
    std::vector<int16_t> samples;
    samples.reserve(count + block);
    std::vector<int16_t> chunk(block);
    const auto deadline = Clock::now() + limit;
    while (samples.size() < count && Clock::now() < deadline) {
        if (capture.Read(chunk.data(), static_cast<uint32_t>(2 * block)))
            samples.insert(samples.end(), chunk.begin(), chunk.end());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (samples.size() > count) samples.resize(count);
    return samples;
}

// One second of audio after the first tenth, which may still hold the stream's start.
inline std::vector<int16_t> CaptureOneSecond(DSCapture& capture, int32_t rate) {
    CaptureSamples(capture, static_cast<size_t>(rate / 10), rate);
    return CaptureSamples(capture, static_cast<size_t>(rate), rate);
}

// Polls until the ring reports the device gone: Read false and the position query
// failing. False if that does not happen within two seconds.
inline bool WaitUntilGone(DSCapture& capture) {
    using Clock = std::chrono::steady_clock;
    std::vector<int16_t> chunk(441);
    const auto deadline = Clock::now() + std::chrono::milliseconds(2000);
    while (Clock::now() < deadline) {
        DWORD position = 0;
        const bool read = capture.Read(chunk.data(), 2 * 441);
        if (!read && capture.captureBuffer->GetCurrentPosition(nullptr, &position) != DS_OK) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The index of the device the capture device lists under `description`, or -1.
inline int DeviceIndex(const DSCapture& capture, const std::string& description) {
    for (int i = 0; i < capture.deviceCount; ++i)
        if (capture.deviceNames[i] && description == capture.deviceNames[i]) return i;
    return -1;
}

// One entry of the listing, as the platform's backends hand it out.
struct Entry {
    bool hasGuid;
    GUID guid;
    std::string description;
    std::string module;
};

inline std::vector<Entry> ListEntries() {
    std::vector<Entry> entries;
    ListCaptureDevices(
        [](LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context) -> BOOL {
            auto* list = static_cast<std::vector<Entry>*>(context);
            list->push_back(Entry{guid != nullptr, guid ? *guid : GUID{}, description, module});
            return TRUE;
        },
        &entries);
    return entries;
}

}  // namespace halvane::test
