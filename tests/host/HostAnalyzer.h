// An analyzer as a host holds one, through the exported functions: three bands at
// 44100 Hz, started on a listed device, polled until a band leads.
#pragma once

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "halvane.h"

namespace halvane::test {

constexpr int kHostRate = 44100;
constexpr int kHostBandCount = 3;
constexpr double kHostBands[kHostBandCount] = {250.0, 1000.0, 4000.0};

class HostAnalyzer {
public:
    HostAnalyzer() : handle_(HlvCreate()) {}
    ~HostAnalyzer() { HlvRelease(handle_); }
    HostAnalyzer(const HostAnalyzer&) = delete;
    HostAnalyzer& operator=(const HostAnalyzer&) = delete;

    HlvHandle Handle() const { return handle_; }

    // The index of the device listed under `description`, or -1.
    int Device(const char* description) const {
        for (int i = 0; i < HlvGetNumDevs(handle_); ++i) {
            const char* name = HlvGetDevName(handle_, i);
            if (name && std::strcmp(name, description) == 0) return i;
        }
        return -1;
    }

    int Start(int device) { return HlvStart(handle_, device, kHostRate, kHostBandCount, kHostBands); }

private:
    HlvHandle handle_;
};

// Polls until band `band` has led the others, every level finite, 50 frames in a row
// (the bands settle first, and a device may take a moment to deliver). False when
// `limit` passes first.
inline bool WaitUntilBandLeads(HlvHandle h, int band, std::chrono::milliseconds limit) {
    double levels[kHostBandCount];
    int streak = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        while (HlvGetSpect(h, levels)) {
            bool leads = true;
            for (int i = 0; i < kHostBandCount; ++i)
                leads = leads && std::isfinite(levels[i]) && (i == band || levels[i] < levels[band]);
            streak = leads ? streak + 1 : 0;
            if (streak >= 50) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace halvane::test
