// The bands the library analyses for the bars, and how their results make each bar.
//
// Each analysed band hears only a narrow slice around its centre (about 0.07 octave
// at -3 dB), so one band per bar of an octave or third-octave preset would miss most
// of what lies between the bars. A preset's bar is analysed instead as several bands
// spread evenly across its width, close enough that a tone anywhere in the bar reads
// within a few dB of a tone at its centre. A bar given in Hz stays one band.
#ifndef HALVANE_METER_BAR_BANDS_H
#define HALVANE_METER_BAR_BANDS_H

#include <vector>

namespace meter {

class BarBands {
public:
    // One bar per entry of `bars` (Hz). With `widthOctaves` above 0 each bar covers that
    // width, centred on its frequency (geometrically), with `perBar` bands; bands at or
    // above half of `sampleRate` are left out (a bar keeps at least one). With
    // `widthOctaves` 0 each bar is the one band at its frequency.
    BarBands(const std::vector<double>& bars, double widthOctaves, int perBar, double sampleRate);

    // The frequencies to start the analyzer with, bar after bar.
    const std::vector<double>& Analysed() const { return analysed_; }
    int BarCount() const { return static_cast<int>(first_.size()) - 1; }

    // From one frame of the analysed bands: each bar's level, the largest of its bands'
    // relative levels, and its decibels, the power sum of its bands (never below -200).
    void Combine(const double* levels, const double* decibels, double* barLevels, double* barDecibels) const;

private:
    std::vector<double> analysed_;
    std::vector<int> first_;  // bar i's bands are analysed_[first_[i] .. first_[i + 1])
};

// How many bands a preset's bar is analysed as: enough that the gaps between them read
// no more than a few dB low, and one of them on the bar's centre.
int BandsPerBar(double widthOctaves);

}  // namespace meter

#endif
