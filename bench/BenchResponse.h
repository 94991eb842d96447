// What users choose a band analyzer for, measured beside the cost: how fast each band
// follows a tone that starts and stops at its centre, and how wide it is, for narrow,
// third-octave and octave bands of the band bank and for a minimal FFT analyzer
// (2048-point Hann).
#pragma once

#include <ostream>
#include <string>

namespace halvane::bench {

// Prints the tables; with a `picturePath`, also draws there an SVG of each kind of
// band's response over frequency and its rise after a tone starts.
void PrintResponse(std::ostream& out, const std::string& picturePath);

}  // namespace halvane::bench
