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
    // Each bar as one band of its width (a little wider, so that neighbours cross about
    // 2 dB down): a wide band reaches half its power within a few cycles of its lowest
    // frequency, where narrow ones take up to a quarter of a second, and its skirts
    // keep a tone to its own WLED channel (a channel two octaves away reads about 40 dB
    // down, below the 36 dB the scale spans).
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
