// Throughput of the band bank in band-samples per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/OctaveBank.h"

namespace {

// Bands spread log-evenly from 25 Hz to 20 kHz, as a host's band list would be.
std::vector<double> LogBands(int count) {
    std::vector<double> bands(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        bands[static_cast<size_t>(i)] = 25.0 * std::pow(800.0, count > 1 ? double(i) / (count - 1) : 0.0);
    return bands;
}

std::vector<int16_t> Noise(int count) {
    std::vector<int16_t> block(static_cast<size_t>(count));
    uint32_t state = 12345;
    for (auto& s : block) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<int16_t>(state >> 17);
    }
    return block;
}

void BM_BankProcess(benchmark::State& state) {
    const int bandCount = static_cast<int>(state.range(0));
    const int blockSamples = static_cast<int>(state.range(1));
    const auto bands = LogBands(bandCount);
    const auto block = Noise(blockSamples);
    std::vector<double> powers(static_cast<size_t>(bandCount));
    halvane::OctaveBank bank;
    bank.Init(bands.data(), 44100.0, bandCount);
    for (auto _ : state) {
        bank.Process(block.data(), blockSamples, powers.data());
        benchmark::DoNotOptimize(powers.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(bandCount) * blockSamples);
}
BENCHMARK(BM_BankProcess)->ArgNames({"bands", "block"})->ArgsProduct({{1, 8, 32, 64, 128}, {150, 4096}});

}  // namespace

BENCHMARK_MAIN();
