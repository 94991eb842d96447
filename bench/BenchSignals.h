// Inputs shared by the benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace halvane::bench {

constexpr double kRate = 44100.0;

// Bands spread log-evenly from 25 Hz to 20 kHz, as a host's band list would be.
inline std::vector<double> LogBands(int count) {
    std::vector<double> bands(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        bands[static_cast<size_t>(i)] = 25.0 * std::pow(800.0, count > 1 ? double(i) / (count - 1) : 0.0);
    return bands;
}

// Noise at about a quarter of full scale, the same on every run.
inline std::vector<int16_t> Noise(size_t count) {
    std::vector<int16_t> block(count);
    uint32_t state = 12345;
    for (auto& s : block) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<int16_t>((static_cast<int32_t>(state >> 16) - 32768) / 4);
    }
    return block;
}

}  // namespace halvane::bench
