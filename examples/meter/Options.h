// The meter's command line.
#ifndef HALVANE_METER_OPTIONS_H
#define HALVANE_METER_OPTIONS_H

#include <string>
#include <vector>

namespace meter {

struct Options {
    bool help = false;
    bool list = false;
    bool plain = false;
    std::string device;         // an index or part of a description; empty: the default device
    int rate = 44100;           // Hz
    std::vector<double> bands;  // Hz, in drawing order
    double seconds = 0;         // stop after this long; 0: run until interrupted
};

// Reads the arguments after the program name. On failure returns false and says why
// in `error`, in one line that names the option.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// The text --help prints.
std::string UsageText();

}  // namespace meter

#endif
