// What a user would run instead, at the same band count and update rate: a band
// analyzer on a 2048-point FFT (FFTW), and aubio's phase vocoder with a filterbank.
// Each takes `hop` new samples per update and computes every band's value from the
// latest 2048 samples.
#include <aubio/aubio.h>
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BenchSignals.h"
#include "BenchSummary.h"
#include "FftBandAnalyzer.h"

namespace halvane::bench {
namespace {

// aubio's phase vocoder (Hann window by default) into triangular bands between the
// same edges, their peaks at the centres.
class AubioBandAnalyzer {
public:
    AubioBandAnalyzer(const std::vector<double>& centres, double rate, int hop)
        : hop_(hop), bands_(static_cast<uint_t>(centres.size())) {
        vocoder_ = new_aubio_pvoc(kWindow, static_cast<uint_t>(hop));
        grain_ = new_cvec(kWindow);
        bank_ = new_aubio_filterbank(bands_, kWindow);
        in_ = new_fvec(static_cast<uint_t>(hop));
        out_ = new_fvec(bands_);
        const auto edges = Edges(centres, rate);
        fvec_t* points = new_fvec(bands_ + 2);
        points->data[0] = static_cast<smpl_t>(edges[0]);
        for (uint_t b = 0; b < bands_; ++b) points->data[b + 1] = static_cast<smpl_t>(centres[b]);
        points->data[bands_ + 1] = static_cast<smpl_t>(edges[bands_]);
        aubio_filterbank_set_triangle_bands(bank_, points, static_cast<smpl_t>(rate));
        del_fvec(points);
    }
    ~AubioBandAnalyzer() {
        del_fvec(out_);
        del_fvec(in_);
        del_aubio_filterbank(bank_);
        del_cvec(grain_);
        del_aubio_pvoc(vocoder_);
    }
    AubioBandAnalyzer(const AubioBandAnalyzer&) = delete;
    AubioBandAnalyzer& operator=(const AubioBandAnalyzer&) = delete;

    void Update(const int16_t* samples, double* powers) {
        for (int i = 0; i < hop_; ++i) in_->data[i] = static_cast<smpl_t>(samples[i] / 32768.0);
        aubio_pvoc_do(vocoder_, in_, grain_);
        aubio_filterbank_do(bank_, grain_, out_);
        for (uint_t b = 0; b < bands_; ++b) powers[b] = out_->data[b];
    }

private:
    int hop_;
    uint_t bands_;
    aubio_pvoc_t* vocoder_;
    cvec_t* grain_;
    aubio_filterbank_t* bank_;
    fvec_t* in_;
    fvec_t* out_;
};

template <class Analyzer>
void Alternative(benchmark::State& state) {
    const int bandCount = static_cast<int>(state.range(0));
    const int hop = static_cast<int>(state.range(1));
    Analyzer analyzer(LogBands(bandCount), kRate, hop);
    const int hops = static_cast<int>(kRate) / hop;
    const auto audio = Noise(static_cast<size_t>(hops) * hop);
    std::vector<double> powers(static_cast<size_t>(bandCount));
    int next = 0;
    for (auto _ : state) {
        analyzer.Update(audio.data() + static_cast<size_t>(next) * hop, powers.data());
        next = next + 1 == hops ? 0 : next + 1;
        benchmark::DoNotOptimize(powers.data());
    }
    state.SetItemsProcessed(state.iterations());
}

const int registered = [] {
    const std::vector<int64_t> bands(kFrameBands.begin(), kFrameBands.end());
    const std::vector<int64_t> hops(kHops.begin(), kHops.end());
    benchmark::RegisterBenchmark(kFftBenchmark, Alternative<FftBandAnalyzer>)
        ->ArgNames({"bands", "hop"})
        ->ArgsProduct({bands, hops});
    benchmark::RegisterBenchmark(kAubioBenchmark, Alternative<AubioBandAnalyzer>)
        ->ArgNames({"bands", "hop"})
        ->ArgsProduct({bands, hops});
    return 0;
}();

}  // namespace
}  // namespace halvane::bench
