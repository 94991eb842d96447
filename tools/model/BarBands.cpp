#include "BarBands.h"

#include <algorithm>
#include <cmath>

namespace tools {

namespace {

constexpr double kFloorDecibels = -200.0;

// Neighbouring bands a fifteenth of an octave apart cross about 3 dB below their
// peaks. Where two bars meet, each bar has only its own band of the two, so that is
// the deepest dip of a bar's power sum; at a bar's centre the neighbours add about
// 1 dB. A tone anywhere in a bar thus reads within about 4 dB of one at its centre.
constexpr double kMaxSpacingOctaves = 0.0667;

// A wide band is made this much wider than its bar, so that neighbouring bars cross
// about 2 dB below their peaks rather than at their -3 dB edges.
constexpr double kWideOverlap = 1.2;

// A narrow band's power response `octaves` off its centre: three resonators in a row,
// together 0.074 octave wide at -3 dB, as the library's header describes them.
double NarrowResponse(double octaves) {
    const double x = octaves / 0.0725;
    return 1.0 / ((1 + x * x) * (1 + x * x) * (1 + x * x));
}

// What a tone at the centre band of `count` bands `spacing` octaves apart adds up to in
// their power sum: its own band and its neighbours' skirts (about 1.3 dB for 15 bands
// an octave).
double ClusterReading(int count, double spacing) {
    double sum = 0;
    for (int k = 0; k < count; ++k) sum += NarrowResponse((k - (count - 1) / 2) * spacing);
    return sum;
}

}  // namespace

BarBands PlanBands(const std::vector<Bar>& bars, double sampleRate, int& beatBand) {
    BarBands bands(bars, BarAnalysis::BassWide, sampleRate);
    // A kick's fundamental lies between about 45 and 90 Hz: a band two octaves wide
    // there reaches half power within about 10 ms, and its power wanders less in noise
    // than a narrower one's.
    beatBand = bands.AddBand(63.0, 2.0);
    return bands;
}

int BandsPerBar(double widthOctaves) {
    if (widthOctaves <= 0) return 1;
    const int count = static_cast<int>(std::ceil(widthOctaves / kMaxSpacingOctaves - 1e-9));
    // An odd count puts a band on the bar's centre, which then reads as a band of its own.
    return count % 2 == 1 ? count : count + 1;
}

BarBands::BarBands(const std::vector<Bar>& bars, BarAnalysis analysis, double sampleRate, double wideUpToHz)
    : bars_(bars) {
    first_.push_back(0);
    for (const Bar& bar : bars) {
        const std::size_t before = analysed_.size();
        const double width = WidthOctaves(bar);
        const bool wide = analysis == BarAnalysis::Wide || (analysis == BarAnalysis::BassWide && bar.high <= wideUpToHz);
        const int count = wide ? 1 : BandsPerBar(width);
        scale_.push_back(count == 1 ? 1.0 : 1.0 / ClusterReading(count, width / count));
        if (count == 1) {
            analysed_.push_back(bar.centre);
            widths_.push_back(wide ? std::min(2.0, width * kWideOverlap) : 0.0);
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
        power *= scale_[bar];
        const double sum = power > 0 ? 10.0 * std::log10(power) : kFloorDecibels;
        barDecibels[bar] = sum > kFloorDecibels ? sum : kFloorDecibels;
    }
}

}  // namespace tools
