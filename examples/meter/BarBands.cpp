/*
 * Spreads each bar over one or more analysed frequencies and folds their results back into one
 * value per bar. The constructor lays the frequencies of all bars end to end and records where
 * each bar starts. Combine walks the same boundaries, so its input arrays must follow the order
 * and length of Analysed().
 */
#include "BarBands.h"

#include <cmath>

namespace meter {

namespace {

constexpr double kFloorDecibels = -200.0;

// Neighbouring bands 0.1 octave apart cross about 5 dB below their peaks; their power
// sum there is about 3 dB below a tone at a band's centre.
constexpr double kSpacingOctaves = 0.1;

}  // namespace

int BandsPerBar(double widthOctaves) {
    if (widthOctaves <= 0) return 1;
    // An octave gives ceil(10) = 10, a third ceil(3.33) = 4; the small subtraction stops rounding
    // error from adding a band.
    return static_cast<int>(std::ceil(widthOctaves / kSpacingOctaves - 1e-9));
}

BarBands::BarBands(const std::vector<double>& bars, double widthOctaves, int perBar, double sampleRate) {
    if (perBar < 1 || widthOctaves <= 0) perBar = 1;
    first_.push_back(0);
    for (const double centre : bars) {
        const std::size_t before = analysed_.size();
        if (perBar == 1) {
            analysed_.push_back(centre);
        } else {
            for (int k = 0; k < perBar; ++k) {
                const double offset = widthOctaves * ((k + 0.5) / perBar - 0.5);
                const double hz = centre * std::exp2(offset);
                if (hz < 0.5 * sampleRate) analysed_.push_back(hz);
            }
            // Combine reads a bar's first band unconditionally, so no bar may stay empty.
            if (analysed_.size() == before) analysed_.push_back(centre);
        }
        first_.push_back(static_cast<int>(analysed_.size()));
    }
}

void BarBands::Combine(const double* levels, const double* decibels, double* barLevels,
                       double* barDecibels) const {
    const int bars = BarCount();
    for (int bar = 0; bar < bars; ++bar) {
        double level = levels[first_[bar]];
        double power = 0.0;
        for (int i = first_[bar]; i < first_[bar + 1]; ++i) {
            // A NaN band never hides the others.
            if (std::isnan(level) || levels[i] > level) level = levels[i];
            // Two bands at -10 dB add 0.1 + 0.1, giving about -7 dB.
            if (decibels[i] > kFloorDecibels) power += std::pow(10.0, decibels[i] / 10.0);
        }
        barLevels[bar] = level;
        const double sum = power > 0 ? 10.0 * std::log10(power) : kFloorDecibels;
        barDecibels[bar] = sum > kFloorDecibels ? sum : kFloorDecibels;
    }
}

}  // namespace meter
