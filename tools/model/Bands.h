// Band layouts for the tools: the presets, the parser of a --bands value and the short
// labels drawn under the bars.
#ifndef HALVANE_TOOLS_BANDS_H
#define HALVANE_TOOLS_BANDS_H

#include <string>
#include <vector>

namespace tools {

// One bar of a layout, in Hz. A bar given as a single frequency has low == centre == high.
struct Bar {
    double low;
    double centre;
    double high;
};

// Octave centres, 31.5 Hz to 16 kHz (10 bands).
std::vector<double> OctaveBands();

// The ISO third-octave centres, 25 Hz to 20 kHz (30 bands).
std::vector<double> ThirdOctaveBands();

// WLED's sixteen audio channels, 43 Hz to 9259 Hz, each centred geometrically between
// its edges.
std::vector<Bar> WledBars();

// Bars a whole number of octave fractions wide around each centre (1 for octaves, 1/3
// for thirds); 0 gives bars of a single frequency.
std::vector<Bar> BarsAround(const std::vector<double>& centres, double widthOctaves);

// Reads a --bands value: a preset name ("octave", "third", "wled") or a comma-separated
// list of frequencies in Hz, each above 0 (one bar of a single frequency each). On
// failure returns false, leaves `bars` as it was and says why in `error`.
bool ParseBands(const std::string& text, std::vector<Bar>& bars, std::string& error);

std::vector<double> Centres(const std::vector<Bar>& bars);

// How wide a bar is, in octaves (0 for a bar of one frequency).
double WidthOctaves(const Bar& bar);

// A label of at most a few characters: whole hertz below 1 kHz ("31", "125"), kilohertz
// above with up to two decimals ("1k", "3.15k", "16k").
std::string BandLabel(double hz);

}  // namespace tools

#endif
