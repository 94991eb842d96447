// A minimal band analyzer on a 2048-point FFT (FFTW), the one a user would write
// instead of a band bank: a Hann window sliding by `hop` samples, one real transform
// per update, each band's power summed over its bins.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace halvane::bench {

inline constexpr int kWindow = 2048;
inline constexpr int kBins = kWindow / 2 + 1;
inline constexpr double kPi = 3.14159265358979323846;

// Band edges: geometric means between neighbouring centres, the outer ones as far out
// as the inner ones are but below half the rate; edges.size() == centres.size() + 1.
inline std::vector<double> Edges(const std::vector<double>& centres, double rate) {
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

    // Takes `hop` new samples; writes every band's power over the latest kWindow.
    void Update(const int16_t* samples, double* powers) {
        std::memmove(history_.data(), history_.data() + hop_, (kWindow - hop_) * sizeof(double));
        for (int i = 0; i < hop_; ++i) history_[kWindow - hop_ + i] = samples[i] / 32768.0;
        Analyze(history_.data(), powers);
    }

    // Every band's power over the kWindow samples at `latest` (full scale 1).
    void Analyze(const double* latest, double* powers) {
        for (int i = 0; i < kWindow; ++i) in_[i] = latest[i] * window_[i];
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

}  // namespace halvane::bench
