// What users choose a band analyzer for, measured beside the cost: how fast each band
// follows a tone that starts and stops at its centre, and how wide it is, for the band
// bank and for a minimal FFT analyzer (2048-point Hann).
#pragma once

#include <ostream>

namespace halvane::bench {

void PrintResponse(std::ostream& out);

}  // namespace halvane::bench
