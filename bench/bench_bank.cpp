// Throughput of the band bank in band-samples per second, per path.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/BankPath.h"
#include "analysis/OctaveBank.h"

namespace {

using halvane::BankPath;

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

void BankProcess(benchmark::State& state, BankPath path) {
    const int bandCount = static_cast<int>(state.range(0));
    const int blockSamples = static_cast<int>(state.range(1));
    const auto bands = LogBands(bandCount);
    const auto block = Noise(blockSamples);
    std::vector<double> powers(static_cast<size_t>(bandCount));
    halvane::OctaveBank bank;
    bank.Init(bands.data(), 44100.0, bandCount);
    for (auto _ : state) {
        halvane::ProcessBank(bank, block.data(), blockSamples, powers.data(), path);
        benchmark::DoNotOptimize(powers.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(bandCount) * blockSamples);
}

int Register() {
    for (BankPath path : halvane::kBankPaths) {
        if (!halvane::BankPathSupported(path)) continue;
        benchmark::RegisterBenchmark((std::string("BM_Bank/") + halvane::BankPathName(path)).c_str(),
                                     BankProcess, path)
            ->ArgNames({"bands", "block"})
            ->ArgsProduct({{1, 8, 32, 64, 128, 512}, {150, 4096}});
    }
    return 0;
}
const int registered = Register();

}  // namespace

BENCHMARK_MAIN();
