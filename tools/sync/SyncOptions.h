// halvane-sync's command line.
#ifndef HALVANE_SYNC_OPTIONS_H
#define HALVANE_SYNC_OPTIONS_H

#include <string>
#include <vector>

#include "Bands.h"
#include "Destination.h"
#include "Scale.h"

namespace tools::sync {

// The most updates a second WLED takes: its receiver reads one packet per poll of at
// least 10 ms, and above about 90 a second it falls behind on a growing backlog.
constexpr int kMaxWledFps = 90;

struct Options {
    bool help = false;
    bool list = false;
    bool version = false;
    bool quiet = false;
    std::string device;  // an index, part of a description, or "default"; empty: what is playing
    int rate = 44100;    // Hz
    std::vector<tools::Bar> bars;  // default: WLED's sixteen channels
    bool wled = false;
    Destination wledTo;  // WLED's multicast group unless a host is given
    bool osc = false;
    Destination oscTo;
    int fps = 50;
    // How the bands and the volume rise and fall: a rise is sent at once (the bands'
    // own speed alone), a fall with a time constant of 150 ms.
    double attackSeconds = 0;
    double decaySeconds = 0.15;
    double gate = tools::kDefaultGateDecibels;
    double seconds = 0;  // 0: until stopped
};

// Reads the arguments after the program name. On failure returns false and says why
// in `error`, in one line that names the option.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

std::string UsageText();

}  // namespace tools::sync

#endif
