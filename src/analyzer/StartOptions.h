// What a start may ask beyond the device, the rate and the band centres, read from
// the host's HlvOptions.
#pragma once

#include "halvane.h"

namespace halvane {

struct StartOptions {
    // Band widths in octaves between the -3 dB points, one per band; null, or a 0 in
    // it, keeps the narrow design.
    const double* widths = nullptr;
    // 0: the mean of the device's channels; 1 or 2: the first or second alone.
    int channel = 0;
    // The analyzer's own dither generator instead of the C library's rand().
    bool ownDither = false;
};

// Reads `options` into `out`; a null `options` gives the defaults, which start
// exactly as HlvStart. False when the host's record is refused: a size that does not
// reach the width array, bytes past the fields known here that are not zero, or a
// channel or dither choice out of range. Fields that `size` does not wholly cover
// read as 0.
bool ReadStartOptions(const HlvOptions* options, StartOptions& out);

}  // namespace halvane
