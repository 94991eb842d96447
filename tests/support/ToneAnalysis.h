// Measures of a captured block: its level, and how much of its energy lies at one
// frequency.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvane::test {

// Root mean square in dB relative to a full-scale square wave; -inf for silence.
inline double RmsDbfs(const std::vector<int16_t>& samples) {
    double sum = 0.0;
    for (const int16_t s : samples) sum += static_cast<double>(s) * s;
    const double rms = samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
    return 20.0 * std::log10(rms / 32768.0);
}

// The share of the block's energy (its mean removed, under a Hann window) that lies
// within `halfBand` Hz of `frequency`. The band's DFT bins come from the Goertzel
// recurrence, the total from Parseval's theorem, so no full transform is needed.
inline double EnergyShareAt(const std::vector<int16_t>& samples, double rate, double frequency,
                            double halfBand) {
    const size_t n = samples.size();
    if (n < 2) return 0.0;
    double mean = 0.0;
    for (const int16_t s : samples) mean += s;
    mean /= static_cast<double>(n);

    const double pi = 3.14159265358979323846;
    std::vector<double> x(n);
    double total = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(n));
        x[i] = (samples[i] - mean) * window;
        total += x[i] * x[i];
    }
    if (total == 0.0) return 0.0;

    const double binWidth = rate / static_cast<double>(n);
    const long first = std::lround(std::ceil((frequency - halfBand) / binWidth));
    const long last = std::lround(std::floor((frequency + halfBand) / binWidth));
    double band = 0.0;
    for (long k = first < 1 ? 1 : first; k <= last && 2 * k < static_cast<long>(n); ++k) {
        const double coefficient = 2.0 * std::cos(2.0 * pi * static_cast<double>(k) / static_cast<double>(n));
        double s1 = 0.0;
        double s2 = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double s0 = x[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        band += s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    }
    // Bin k and its mirror n - k carry the same energy; sum over all bins of |X|^2 is
    // n times the energy in time.
    return 2.0 * band / (static_cast<double>(n) * total);
}

}  // namespace halvane::test
