// The bands the library analyses for the bars, and how their results make each bar.
//
// A narrow band hears only a slice around its centre (about 0.07 octave at -3 dB), so
// one narrow band per bar would miss most of what lies between the bars. A bar that
// spans a width is analysed instead either as several narrow bands spread evenly across
// it, close enough that a tone anywhere in the bar reads within a few dB of one at its
// centre, or, where the library offers bands of a chosen width, as one band as wide as
// the bar, which reacts within a few cycles of its lowest frequency. A bar of a single
// frequency stays one narrow band.
#ifndef HALVANE_TOOLS_BAR_BANDS_H
#define HALVANE_TOOLS_BAR_BANDS_H

#include <vector>

#include "Bands.h"

namespace tools {

enum class BarAnalysis {
    Narrow,    // several narrow bands across each bar
    Wide,      // one band of the bar's width
    BassWide,  // one band of the bar's width up to 250 Hz, several narrow ones above
};

class BarBands {
public:
    // Bands at or above half of `sampleRate` are left out (a bar keeps at least one).
    // BassWide analyses the bars that end at or below `wideUpToHz` as one wide band.
    BarBands(const std::vector<Bar>& bars, BarAnalysis analysis, double sampleRate, double wideUpToHz = 250.0);

    // Adds a band of its own after the bars' (for a detector), `widthOctaves` wide (0:
    // narrow); returns its index among the analysed bands.
    int AddBand(double hz, double widthOctaves);

    // The frequencies to start the analyzer with, bar after bar, and each one's width in
    // octaves (0: the narrow band).
    const std::vector<double>& Analysed() const { return analysed_; }
    const std::vector<double>& Widths() const { return widths_; }
    bool AnyWide() const;
    int BarCount() const { return static_cast<int>(first_.size()) - 1; }
    const std::vector<Bar>& Bars() const { return bars_; }

    // From one frame of the analysed bands: each bar's level, the largest of its bands'
    // relative levels, and its decibels, the power sum of its bands (never below -200),
    // scaled so that a tone at the bar's centre reads its own level.
    void Combine(const double* levels, const double* decibels, double* barLevels, double* barDecibels) const;

private:
    std::vector<Bar> bars_;
    std::vector<double> analysed_;
    std::vector<double> widths_;
    std::vector<double> scale_;  // of each bar's power sum
    std::vector<int> first_;  // bar i's bands are analysed_[first_[i] .. first_[i + 1])
};

// The bands the tools analyse for `bars` (BassWide): the bars of the bass as one band of
// their width each, since a narrow band there takes a quarter to half a second to
// settle and a wide one tens of milliseconds; the bars above as several narrow bands,
// whose steep skirts keep a tone to its own bar (two octaves off they read 40 to 60 dB
// down; a wide band's skirts only about 30); bars of one frequency as their narrow
// band; and after them one band two octaves wide around 63 Hz for the beats, whose index
// goes to `beatBand`.
BarBands PlanBands(const std::vector<Bar>& bars, double sampleRate, int& beatBand);

// How many narrow bands a bar is analysed as: enough that the gaps between them read
// no more than a few dB low, and one of them on the bar's centre.
int BandsPerBar(double widthOctaves);

}  // namespace tools

#endif
