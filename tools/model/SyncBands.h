// The bands halvane-sync asks the library for, beyond the bars: one for the beats, a few
// that together hear the whole range (the volume), and a grid of third-octave bands for
// the strongest frequency and its magnitude.
#ifndef HALVANE_TOOLS_SYNC_BANDS_H
#define HALVANE_TOOLS_SYNC_BANDS_H

#include <vector>

#include "BarBands.h"

namespace tools {

// One analysed band beyond the bars: where it lies among the analysed bands.
struct ExtraBand {
    double hz;
    double widthOctaves;
    int index;
};

struct SyncBands {
    // The bars as the meter's (BassWide), with WLED's channels up to 216-301 Hz as one
    // band of their width each (a narrow band there takes about 46 ms to half its power,
    // a wide one a few ms), and the channels above as several narrow bands, whose steep
    // skirts keep a tone to its own channel; from there up a narrow band reads 16.5 dB
    // below its steady power (half of a channel's plateau on the scale) within about
    // 12 ms at 360 Hz and 4 ms at 1 kHz.
    BarBands bands;
    int beatBand = -1;
    // Two-octave bands from 0.45 of the rate down to below 20 Hz. Their -3 dB edges
    // meet, so the power sum of all of them reads any tone within about 0.5 dB of what
    // a band centred on it reads: a full-scale sine 0 dB.
    std::vector<ExtraBand> broadband;
    // Third-octave centres (1 kHz x 2^(n/3)) from below 50 Hz to the first past the
    // lower of 11025 Hz and 0.45 of the rate, each 0.4 octave wide.
    std::vector<ExtraBand> peakGrid;
    double peakLimitHz = 0;  // the lower of 11025 Hz and 0.45 of the rate
};

SyncBands PlanSyncBands(const std::vector<Bar>& bars, double sampleRate);

}  // namespace tools

#endif
