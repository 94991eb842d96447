#include "analyzer/Analyzer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace halvane {

namespace {

constexpr uint32_t kBytesPerSample = 2;

// Adds -1, 0 or +1 of dither, saturating at the 16-bit limits: wrapping would turn a
// full-scale sample into the opposite extreme.
inline int16_t Dither(int16_t sample) {
    const int value = sample + (std::rand() % 3 - 1);
    if (value > INT16_MAX) return INT16_MAX;
    if (value < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(value);
}

}  // namespace

int SpectrumAnalyzer::Start(int deviceIndex, int sampleRate, int bandCount, const double* frequencies) {
    if (bandCount > 0 && !frequencies) return 0;
    // A negative centre gives a blocker pole above 1, whose state grows without bound.
    for (int i = 0; i < bandCount; ++i)
        if (frequencies[i] < 0.0) return 0;

    // Unsigned: one second of 16-bit samples at any positive 32-bit rate fits.
    const uint32_t ringBytes = kBytesPerSample * static_cast<uint32_t>(sampleRate);
    if (!capture.Start(deviceIndex, ringBytes, sampleRate)) {
        std::fputs("fail to DSCapture::Start()\n", stdout);
        std::fflush(stdout);
        return 0;
    }

    bank.Init(frequencies, static_cast<double>(static_cast<uint32_t>(sampleRate)), bandCount);
    if (bandCount > 0 && bank.count == 0) {
        capture.Stop();
        return 0;
    }
    return 1;
}

int SpectrumAnalyzer::ComputeFrame(double* levels, int sampleCount) {
    if (!levels || sampleCount <= 0) return 0;
    if (sampleCount > kMaxFrameSamples) sampleCount = kMaxFrameSamples;

    int16_t block[kMaxFrameSamples];
    if (!capture.Read(block, kBytesPerSample * static_cast<uint32_t>(sampleCount))) return 0;

    for (int i = 0; i < sampleCount; ++i) block[i] = Dither(block[i]);

    bank.Process(block, sampleCount, levels);
    const int n = bank.count;
    if (n == 0) return 1;

    for (int i = 0; i < n; ++i) levels[i] = std::log(levels[i]);

    // Only finite values move the trackers: one band of zero, infinite or NaN power
    // would otherwise leave them infinite or NaN, and every later level NaN.
    bool found = false;
    double frameMin = 0.0;
    double frameMax = 0.0;
    for (int i = 0; i < n; ++i) {
        const double v = levels[i];
        if (!std::isfinite(v)) continue;
        if (!found) {
            frameMin = frameMax = v;
            found = true;
            continue;
        }
        if (frameMax < v) frameMax = v;
        if (frameMin > v) frameMin = v;
    }
    if (found) {
        const double d = levelDecay;
        levelLow = frameMin * (1.0 - d) + d * levelLow;
        levelHigh = frameMax * (1.0 - d) + d * levelHigh;
    }

    const double low = levelLow;
    const double span = levelHigh - levelLow;
    for (int i = 0; i < n; ++i) levels[i] = (levels[i] - low) / span;
    return 1;
}

}  // namespace halvane
