// The meter's command line.
#ifndef HALVANE_METER_OPTIONS_H
#define HALVANE_METER_OPTIONS_H

#include <string>
#include <vector>

namespace meter {

struct Options {
    bool help = false;
    bool list = false;
    bool version = false;
    bool plain = false;
    bool decibels = false;        // bars from -90 dB to 0 dB instead of the relative levels
    std::string device;           // an index, part of a description, or "default"; empty: what is playing
    int rate = 44100;             // Hz
    std::vector<double> bands;    // Hz, one per bar, in drawing order
    double barWidthOctaves = 1;   // the width each bar covers; 0 for a list in Hz (one band per bar)
    double gate = -70;            // dB: bars below it draw empty
    double seconds = 0;           // stop after this long; 0: run until interrupted
};

// The --device value that asks for the system's default capture device.
constexpr const char* kDefaultDevice = "default";

// Reads the arguments after the program name. On failure returns false and says why
// in `error`, in one line that names the option.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// The text --help prints.
std::string UsageText();

}  // namespace meter

#endif
