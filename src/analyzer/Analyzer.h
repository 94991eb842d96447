// The library's analyzer, the object behind a handle (the layer of the exported
// functions, above the capture device and the band analysis of analysis/): one
// capture device, one band bank, and the two trackers of a self-adjusting scale on
// which the quietest and loudest bands of recent frames read near 0 and 1 (levels
// are not clamped: they leave 0..1 while the scale catches up).
#pragma once

#include <cstdint>

#include "analysis/OctaveBank.h"
#include "analyzer/OwnDither.h"
#include "analyzer/StartOptions.h"
#include "capture/DSCapture.h"

namespace halvane {

class SpectrumAnalyzer {
public:
    static constexpr int kMaxFrameSamples = 4096;

    SpectrumAnalyzer() = default;
    // Capture stops before the bank goes, and the device list goes last.
    ~SpectrumAnalyzer() { capture.Stop(); }

    SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
    SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

    // Opens capture on `deviceIndex` (the default device when out of range) with a
    // one-second ring at `sampleRate`, then designs the bank for `frequencies`.
    // 0 means nothing new runs.
    int Start(int deviceIndex, int sampleRate, int bandCount, const double* frequencies) {
        return Start(deviceIndex, sampleRate, bandCount, frequencies, StartOptions{});
    }
    // As above with `options`: their widths shape the bands, their channel is the one
    // captured, their dither choice holds for the frames until the next start. The
    // defaults start exactly as the call above.
    int Start(int deviceIndex, int sampleRate, int bandCount, const double* frequencies,
              const StartOptions& options);

    // Takes the next `sampleCount` samples (at most 4096) and writes one level per
    // band into `levels` and one power in dB of the band's full-scale sine into
    // `decibels`; either may be null, not both. 0 when too little is waiting, or both
    // arrays are null; then nothing is consumed or written.
    int ComputeFrame(double* levels, double* decibels, int sampleCount);
    int ComputeFrame(double* levels, int sampleCount) { return ComputeFrame(levels, nullptr, sampleCount); }

    // 0 when nothing runs, 1 while capture runs, 2 when the platform lost it.
    int State() { return capture.State(); }

    DSCapture capture;
    OctaveBank bank;
    int32_t frameSamples = 150;
    double levelLow = 0.0;
    double levelHigh = 1.0;
    double levelDecay = 0.96;
    // Where the frames' dither comes from: the C library's rand(), or `dither`.
    bool ownDither = false;
    OwnDither dither;
};

}  // namespace halvane
