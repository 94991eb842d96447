// Band centre frequencies for the meter: the presets, the parser of a --bands value
// and the short labels drawn under the bars.
#ifndef HALVANE_METER_BANDS_H
#define HALVANE_METER_BANDS_H

#include <string>
#include <vector>

namespace meter {

// Octave centres, 31.5 Hz to 16 kHz (10 bands).
std::vector<double> OctaveBands();

// The ISO third-octave centres, 25 Hz to 20 kHz (30 bands).
std::vector<double> ThirdOctaveBands();

// Reads a --bands value: a preset name ("octave", "third") or a comma-separated list
// of frequencies in Hz, each above 0. On failure returns false and says why in `error`.
bool ParseBands(const std::string& text, std::vector<double>& bands, std::string& error);

// A label of at most a few characters: whole hertz below 1 kHz ("31", "125"), kilohertz
// above with up to two decimals ("1k", "3.15k", "16k").
std::string BandLabel(double hz);

}  // namespace meter

#endif
