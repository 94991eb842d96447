// halvane-sync's command line.
#ifndef HALVANE_SYNC_OPTIONS_H
#define HALVANE_SYNC_OPTIONS_H

#include <string>
#include <vector>

#include "Bands.h"
#include "Destination.h"
#include "Scale.h"

namespace tools::sync {

struct Options {
    bool help = false;
    bool list = false;
    bool version = false;
    bool quiet = false;
    std::string device;            // an index, part of a description, or "default"; empty: what is playing
    int rate = 44100;              // Hz
    std::vector<tools::Bar> bars;  // default: WLED's sixteen channels
    bool wled = false;
    Destination wledTo;  // WLED's multicast group unless a host is given
    bool osc = false;
    Destination oscTo;
    bool web = false;
    Destination webAt;                    // 127.0.0.1 unless a host is given
    std::vector<std::string> webOrigins;  // lower case, as web::ParseOrigin gives them
    int fps = 50;
    double gate = tools::kDefaultGateDecibels;
    double seconds = 0;  // 0: until stopped
};

// Reads the arguments after the program name. On failure returns false and says why
// in `error`, in one line that names the option.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

std::string UsageText();

}  // namespace tools::sync

#endif
