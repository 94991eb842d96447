// Throughput of the band bank in band-samples per second, on every path the
// processor runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BenchSignals.h"
#include "BenchSummary.h"
#include "analysis/BankPath.h"
#include "analysis/OctaveBank.h"

namespace halvane::bench {
namespace {

// Init and the noise stay outside the timed loop, so only Process is measured; the one bank runs
// over the same block in every iteration.
void BankProcess(benchmark::State& state, BankPath path) {
    const int bandCount = static_cast<int>(state.range(0));
    const int blockSamples = static_cast<int>(state.range(1));
    const auto bands = LogBands(bandCount);
    const auto block = Noise(static_cast<size_t>(blockSamples));
    std::vector<double> powers(static_cast<size_t>(bandCount));
    OctaveBank bank;
    bank.Init(bands.data(), kRate, bandCount);
    for (auto _ : state) {
        bank.Process(block.data(), blockSamples, powers.data(), path);
        // Letting the pointer escape and then clobbering memory makes the compiler treat the
        // powers as read, so it must really store them each time.
        benchmark::DoNotOptimize(powers.data());
        benchmark::ClobberMemory();
    }
    // An item is one sample through one band: 8 bands on a block of 150 count 1200 per iteration.
    state.SetItemsProcessed(state.iterations() * int64_t(bandCount) * blockSamples);
}

// The initializer runs before main, so the benchmarks are registered by then: 8 band counts times
// 2 block lengths, 16 per supported path.
const int registered = [] {
    for (BankPath path : kBankPaths) {
        if (!BankPathSupported(path)) continue;
        benchmark::RegisterBenchmark(BankBenchmarkName(path).c_str(), BankProcess, path)
            ->ArgNames({"bands", "block"})
            ->ArgsProduct({std::vector<int64_t>(kBankBands.begin(), kBankBands.end()),
                           std::vector<int64_t>(kBankBlocks.begin(), kBankBlocks.end())});
    }
    return 0;
}();

}  // namespace
}  // namespace halvane::bench
