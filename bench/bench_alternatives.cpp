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

namespace halvane::bench {
namespace {

constexpr int kWindow = 2048;
constexpr int kBins = kWindow / 2 + 1;
constexpr double kPi = 3.14159265358979323846;

// Band edges: geometric means between neighbouring centres, the outer ones as far out
// as the inner ones are but below half the rate; edges.size() == centres.size() + 1.
std::vector<double> Edges(const std::vector<double>& centres, double rate) {
    const size_t n = centres.size();
    std::vector<double> edges(n + 1);
    for (size_t i = 1; i < n; ++i) edges[i] = std::sqrt(centres[i - 1] * centres[i]);
    edges[0] = n > 1 ? centres[0] * centres[0] / edges[1] : centres[0] / std::sqrt(2.0);
    edges[n] = n > 1 ? centres[n - 1] * centres[n - 1] / edges[n - 1] : centres[0] * std::sqrt(2.0);
    edges[n] = std::min(edges[n], 0.499 * rate);
    return edges;
}

// Hann window, sliding by `hop`; band power = sum of |X(k)|^2 over the band's bins, at
// least the one bin nearest its centre.
class FftBandAnalyzer {
public:
    FftBandAnalyzer(const std::vector<double>& centres, double rate, int hop)
        : hop_(hop), history_(kWindow, 0.0), window_(kWindow) {
        for (int i = 0; i < kWindow; ++i) window_[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * i / kWindow);
        in_ = fftw_alloc_real(kWindow);
        out_ = fftw_alloc_complex(kBins);
        plan_ = fftw_plan_dft_r2c_1d(kWindow, in_, out_, FFTW_MEASURE);
        const auto edges = Edges(centres, rate);
        const auto bin = [rate](double f) {
            return std::clamp(static_cast<int>(std::lround(f * kWindow / rate)), 0, kBins - 1);
        };
        for (size_t b = 0; b < centres.size(); ++b) {
            int first = bin(edges[b]), end = bin(edges[b + 1]);
            if (end <= first) first = bin(centres[b]), end = first + 1;
            first_.push_back(first);
            end_.push_back(end);
        }
    }
    ~FftBandAnalyzer() {
        fftw_destroy_plan(plan_);
        fftw_free(in_);
        fftw_free(out_);
    }
    FftBandAnalyzer(const FftBandAnalyzer&) = delete;
    FftBandAnalyzer& operator=(const FftBandAnalyzer&) = delete;

    void Update(const int16_t* samples, double* powers) {
        std::memmove(history_.data(), history_.data() + hop_, (kWindow - hop_) * sizeof(double));
        for (int i = 0; i < hop_; ++i) history_[kWindow - hop_ + i] = samples[i] / 32768.0;
        for (int i = 0; i < kWindow; ++i) in_[i] = history_[i] * window_[i];
        fftw_execute(plan_);
        for (size_t b = 0; b < first_.size(); ++b) {
            double sum = 0.0;
            for (int k = first_[b]; k < end_[b]; ++k)
                sum += out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1];
            powers[b] = sum;
        }
    }

private:
    int hop_;
    std::vector<double> history_, window_;
    std::vector<int> first_, end_;
    double* in_;
    fftw_complex* out_;
    fftw_plan plan_;
};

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
