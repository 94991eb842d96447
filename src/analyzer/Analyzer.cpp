#include "analyzer/Analyzer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace halvane {

namespace {

constexpr uint32_t kBytesPerSample = 2;

// Adds `offset` (-1, 0 or +1) of dither, saturating at the 16-bit limits: wrapping
// would turn a full-scale sample into the opposite extreme.
inline int16_t Dither(int16_t sample, int offset) {
    const int value = sample + offset;
    if (value > INT16_MAX) return INT16_MAX;
    if (value < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(value);
}

// A centre the bank can design: finite and not negative. A negative one gives a
// blocker pole above 1, whose state grows without bound; NaN and infinity design
// nothing that hears.
inline bool DesignableCentre(double frequency) { return frequency >= 0.0 && std::isfinite(frequency); }

// The relative scale counts as closed below this span of natural-log powers (0.004 dB):
// bands of distinct centres carrying sound stay far apart, only a lone band or bands
// of one design (the same centre, or centres at or above half the rate) come this close.
constexpr double kClosedSpan = 1e-3;

// What no finite power reads below, and what a power of 0 reads.
constexpr double kFloorDb = -200.0;

// A band power in dB of the band's full-scale sine, whose level in dB is `reference`.
// Finite for every finite power; a NaN power stays NaN.
inline double Decibels(double power, double reference) {
    if (std::isnan(power)) return power;
    if (!(power > 0.0)) return kFloorDb;
    const double db = 10.0 * std::log10(power) - reference;
    return db > kFloorDb ? db : kFloorDb;
}

}  // namespace

int SpectrumAnalyzer::Start(int deviceIndex, int sampleRate, int bandCount, const double* frequencies,
                            const StartOptions& options) {
    if (bandCount > 0 && !frequencies) return 0;
    for (int i = 0; i < bandCount; ++i)
        if (!DesignableCentre(frequencies[i])) return 0;
    if (options.widths)
        for (int i = 0; i < bandCount; ++i)
            if (!OctaveBank::ServedWidth(options.widths[i])) return 0;

    // Unsigned: one second of 16-bit samples at any positive 32-bit rate fits.
    const uint32_t ringBytes = kBytesPerSample * static_cast<uint32_t>(sampleRate);
    if (!capture.Start(deviceIndex, ringBytes, sampleRate, options.channel)) {
        std::fputs("fail to DSCapture::Start()\n", stdout);
        std::fflush(stdout);
        return 0;
    }

    bank.Init(frequencies, static_cast<double>(static_cast<uint32_t>(sampleRate)), bandCount, options.widths);
    if (bandCount > 0 && bank.count == 0) {
        capture.Stop();
        return 0;
    }
    ownDither = options.ownDither;
    dither.Reset();
    return 1;
}

int SpectrumAnalyzer::ComputeFrame(double* levels, double* decibels, int sampleCount) {
    if ((!levels && !decibels) || sampleCount <= 0) return 0;
    if (sampleCount > kMaxFrameSamples) sampleCount = kMaxFrameSamples;

    int16_t block[kMaxFrameSamples];
    if (!capture.Read(block, kBytesPerSample * static_cast<uint32_t>(sampleCount))) return 0;

    if (ownDither) {
        uint64_t state = dither.state;
        for (int i = 0; i < sampleCount; ++i) block[i] = Dither(block[i], OwnDither::Next(state));
        dither.state = state;
    } else {
        for (int i = 0; i < sampleCount; ++i) block[i] = Dither(block[i], std::rand() % 3 - 1);
    }

    // The powers land in the levels when there are any, else in the decibels; each is
    // turned into its kind in place.
    double* powers = levels ? levels : decibels;
    bank.Process(block, sampleCount, powers);
    const int n = bank.count;
    if (n == 0) return 1;

    if (levels && decibels)
        for (int i = 0; i < n; ++i) decibels[i] = Decibels(powers[i], bank.FullScaleDb(i));
    if (levels)
        for (int i = 0; i < n; ++i) levels[i] = std::log(levels[i]);

    // Only finite values move the trackers: one band of zero, infinite or NaN power
    // would otherwise leave them infinite or NaN, and every later level NaN.
    bool found = false;
    double frameMin = 0.0;
    double frameMax = 0.0;
    for (int i = 0; i < n; ++i) {
        const double v = levels ? levels[i] : std::log(powers[i]);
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

    if (!levels) {
        for (int i = 0; i < n; ++i) decibels[i] = Decibels(decibels[i], bank.FullScaleDb(i));
        return 1;
    }

    const double low = levelLow;
    const double span = levelHigh - levelLow;
    if (span >= kClosedSpan) {
        for (int i = 0; i < n; ++i) levels[i] = (levels[i] - low) / span;
        return 1;
    }
    // A closed scale spans nothing (one band, or bands of one design, whose trackers
    // meet at a rate of 0.96 a frame): dividing by it would grow the levels without
    // bound and then make them NaN. Each band reads which side of the scale it is on.
    const double middle = low + 0.5 * span;
    for (int i = 0; i < n; ++i)
        if (!std::isnan(levels[i])) levels[i] = levels[i] >= middle ? 1.0 : 0.0;
    return 1;
}

}  // namespace halvane
