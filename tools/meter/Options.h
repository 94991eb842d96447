// The meter's command line.
#ifndef HALVANE_METER_OPTIONS_H
#define HALVANE_METER_OPTIONS_H

#include <string>
#include <vector>

#include "Bands.h"
#include "BarLevels.h"
#include "Scale.h"

namespace meter {

struct Options {
    bool help = false;
    bool list = false;
    bool version = false;
    bool plain = false;
    tools::ScaleKind scale = tools::ScaleKind::Gain;  // --db: Fixed; --relative: Relative
    std::string device;                   // an index, part of a description, or "default"; empty: what is playing
    std::string app;                      // part of an application's name: capture what it plays (--app)
    int rate = 44100;                     // Hz
    std::vector<tools::Bar> bars;         // in drawing order
    double gate = tools::kDefaultGateDecibels;  // dB: bars below it draw empty
    double seconds = 0;                   // stop after this long; 0: run until interrupted
};

// Reads the arguments after the program name. On failure returns false and says why
// in `error`, in one line that names the option.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// The text --help prints.
std::string UsageText();

}  // namespace meter

#endif
