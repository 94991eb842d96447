// The benchmarks' parameters and names, and the short table printed after a run:
// each benchmark's best time over the run's repetitions, as rates and ratios.
#pragma once

#include <array>
#include <map>
#include <ostream>
#include <string>

#include "analysis/BankPath.h"

namespace halvane::bench {

inline constexpr std::array<int, 6> kBankBands = {1, 8, 32, 64, 128, 512};
inline constexpr std::array<int, 2> kBankBlocks = {150, 4096};
// Band counts and hops (samples per update) of the whole-frame and comparison runs.
inline constexpr std::array<int, 2> kFrameBands = {32, 64};
inline constexpr std::array<int, 2> kHops = {150, 800};

// Registered names; Google Benchmark appends "/bands:B/block:N" or "/bands:B/hop:N".
std::string BankBenchmarkName(BankPath path);   // band bank on one path
inline const char kFrameBenchmark[] = "frame";  // ComputeFrame through the fake capture backend
inline const char kFftBenchmark[] = "fft";      // 2048-point FFT band analyzer on FFTW
inline const char kAubioBenchmark[] = "aubio";  // aubio's phase vocoder and filterbank

// Best CPU seconds per iteration of each benchmark, by its full run name.
using BestTimes = std::map<std::string, double>;

void PrintSummary(const BestTimes& best, int repetitions, std::ostream& out);

}  // namespace halvane::bench
