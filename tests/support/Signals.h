// Test signals as 16-bit sample blocks.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace halvane::test {

constexpr double kPi = 3.14159265358979323846;

// round(amplitude * sin(2 pi f n / rate)) for n = first .. first + count - 1.
inline std::vector<int16_t> Sine(double frequency, double rate, int count, int first = 0,
                                 double amplitude = 10000.0) {
    std::vector<int16_t> block(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double n = first + i;
        block[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * kPi * frequency * n / rate)));
    }
    return block;
}

}  // namespace halvane::test
