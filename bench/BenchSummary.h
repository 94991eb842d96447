// The benchmarks' parameters and names, and the short tables printed after a run:
// each benchmark's best time over the run's repetitions, as rates and ratios.
#pragma once

#include <array>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/BankPath.h"

namespace halvane::bench {

inline constexpr std::array<int, 8> kBankBands = {1, 8, 16, 24, 32, 64, 128, 512};
inline constexpr std::array<int, 2> kBankBlocks = {150, 4096};
// Band counts and hops (samples per update) of the whole-frame and comparison runs.
inline constexpr std::array<int, 5> kFrameBands = {8, 32, 64, 128, 512};
inline constexpr std::array<int, 2> kHops = {150, 800};
// Band counts of the frame through the real capture backend.
inline constexpr std::array<int, 3> kPulseBands = {8, 64, 512};

// Registered names; Google Benchmark appends "/bands:B/block:N" or "/bands:B/hop:N".
std::string BankBenchmarkName(BankPath path);   // band bank on one path
inline const char kFrameBenchmark[] = "frame";  // ComputeFrame through the fake capture backend
inline const char kFftBenchmark[] = "fft";      // 2048-point FFT band analyzer on FFTW
inline const char kAubioBenchmark[] = "aubio";  // aubio's phase vocoder and filterbank
// The shared library against a private PulseAudio server, one iteration a run.
inline const char kPulseFrameBenchmark[] = "pulse_frame";
std::string PulseFrameName(int bands);
// Analyzers of kThreadBands bands on as many threads, the dither from rand() or their own.
inline constexpr std::array<int, 4> kThreadAnalyzers = {1, 2, 4, 8};
inline constexpr int kThreadBands = 32;
inline const char kPulseThreadsBenchmark[] = "pulse_threads";
std::string PulseThreadsName(int analyzers, bool ownDither);
// Its counters: the host thread's CPU per frame, the capture thread's per second of audio.
inline const char kFrameMicroseconds[] = "frame_us";
inline const char kCaptureMsPerSecond[] = "capture_ms_per_s";

// What a run measured, by each benchmark's full run name: the CPU seconds per
// iteration of every repetition, and every repetition's value of each counter (under
// "name#counter").
struct Results {
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, std::vector<double>> counters;
};

// With a `picturePath`, the response measurement also draws its picture there.
void PrintSummary(const Results& results, int repetitions, std::ostream& out, const std::string& picturePath = "");

}  // namespace halvane::bench
