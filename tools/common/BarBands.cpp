#include "BarBands.h"

#include <cmath>

namespace tools {

namespace {

constexpr double kFloorDecibels = -200.0;

// Neighbouring bands a fifteenth of an octave apart cross about 3 dB below their
// peaks. Where two bars meet, each bar has only its own band of the two, so that is
// the deepest dip of a bar's power sum; at a bar's centre the neighbours add about
// 1 dB. A tone anywhere in a bar thus reads within about 4 dB of one at its centre.
constexpr double kMaxSpacingOctaves = 0.0667;

}  // namespace

int BandsPerBar(double widthOctaves) {
    if (widthOctaves <= 0) return 1;
    const int count = static_cast<int>(std::ceil(widthOctaves / kMaxSpacingOctaves - 1e-9));
    // An odd count puts a band on the bar's centre, which then reads as a band of its own.
    return count % 2 == 1 ? count : count + 1;
}

BarBands::BarBands(const std::vector<Bar>& bars, BarAnalysis analysis, double sampleRate) : bars_(bars) {
    first_.push_back(0);
    for (const Bar& bar : bars) {
        const std::size_t before = analysed_.size();
        const double width = WidthOctaves(bar);
        const int count = analysis == BarAnalysis::Narrow ? BandsPerBar(width) : 1;
        if (count == 1) {
            analysed_.push_back(bar.centre);
            widths_.push_back(analysis == BarAnalysis::Wide ? width : 0.0);
        } else {
            for (int k = 0; k < count; ++k) {
                const double hz = bar.low * std::exp2(width * (k + 0.5) / count);
                if (hz >= 0.5 * sampleRate) continue;
                analysed_.push_back(hz);
                widths_.push_back(0.0);
            }
            if (analysed_.size() == before) {
                analysed_.push_back(bar.centre);
                widths_.push_back(0.0);
            }
        }
        first_.push_back(static_cast<int>(analysed_.size()));
    }
}

int BarBands::AddBand(double hz, double widthOctaves) {
    analysed_.push_back(hz);
    widths_.push_back(widthOctaves);
    return static_cast<int>(analysed_.size()) - 1;
}

bool BarBands::AnyWide() const {
    for (const double width : widths_)
        if (width > 0) return true;
    return false;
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
            if (decibels[i] > kFloorDecibels) power += std::pow(10.0, decibels[i] / 10.0);
        }
        barLevels[bar] = level;
        const double sum = power > 0 ? 10.0 * std::log10(power) : kFloorDecibels;
        barDecibels[bar] = sum > kFloorDecibels ? sum : kFloorDecibels;
    }
}

}  // namespace tools
