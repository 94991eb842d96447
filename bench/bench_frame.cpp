// A whole frame as a host's poll runs it: ComputeFrame reading from the fake capture
// backend, dithering, running the bank and putting the powers on the level scale.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchSignals.h"
#include "BenchSummary.h"
#include "analyzer/Analyzer.h"
#include "fake/FakeDirectSound.h"

namespace halvane::bench {
namespace {

void Frame(benchmark::State& state) {
    const int bandCount = static_cast<int>(state.range(0));
    const int frameSamples = static_cast<int>(state.range(1));
    fake::Reset();
    fake::SetDevices({fake::MakeDevice(1, "Bench")});
    const auto bands = LogBands(bandCount);
    SpectrumAnalyzer analyzer;
    if (!analyzer.Start(0, static_cast<int>(kRate), bandCount, bands.data())) {
        state.SkipWithError("capture did not start");
        return;
    }

    // The ring holds one second: deliver most of a second at a time, one sample more
    // the first time, since a frame needs more waiting than it takes.
    const int framesPerDelivery = static_cast<int>(kRate) * 9 / 10 / frameSamples;
    const auto audio = Noise(static_cast<size_t>(framesPerDelivery) * frameSamples + 1);
    fake::Deliver(audio.data(), sizeof(int16_t));
    std::vector<double> levels(static_cast<size_t>(bandCount));
    int left = 0;
    for (auto _ : state) {
        if (left == 0) {
            fake::Deliver(audio.data() + 1, (audio.size() - 1) * sizeof(int16_t));
            left = framesPerDelivery;
        }
        --left;
        if (analyzer.ComputeFrame(levels.data(), frameSamples) != 1) {
            state.SkipWithError("no frame");
            break;
        }
        benchmark::DoNotOptimize(levels.data());
    }
    analyzer.capture.Stop();
    state.SetItemsProcessed(state.iterations());
}

const int registered = [] {
    benchmark::RegisterBenchmark(kFrameBenchmark, Frame)
        ->ArgNames({"bands", "hop"})
        ->ArgsProduct({std::vector<int64_t>(kFrameBands.begin(), kFrameBands.end()),
                       std::vector<int64_t>(kHops.begin(), kHops.end())});
    return 0;
}();

}  // namespace
}  // namespace halvane::bench
