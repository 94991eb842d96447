// halvane-sync's command line and configuration file.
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
constexpr int kMaxDelayMs = 2000;

struct Options {
    bool help = false;
    bool list = false;
    bool version = false;
    bool quiet = false;
    std::string device;            // an index, part of a description, or "default"; empty: what is playing
    std::string app;               // part of an application's name: capture what it plays (--app)
    int rate = 44100;              // Hz
    std::vector<tools::Bar> bars;  // default: WLED's sixteen channels
    bool wled = false;
    Destination wledTo;  // WLED's multicast group unless a host is given
    bool osc = false;
    Destination oscTo;
    bool web = false;
    Destination webAt;                    // 127.0.0.1 unless a host is given
    std::vector<std::string> webOrigins;  // lower case, as web::ParseOrigin gives them
    int delayMs = 0;       // how much later each update leaves, where a destination has no delay of its own
    int wledDelayMs = -1;  // WLED's own delay; -1: delayMs
    int oscDelayMs = -1;   // OSC's own delay; -1: delayMs
    // The address or name of the interface WLED's multicast leaves by; empty: the system's choice.
    std::string outInterface;
    int fps = 50;
    // How the bands and the volume rise and fall: a rise is sent at once (the bands'
    // own speed alone), a fall with a time constant of 150 ms.
    double attackSeconds = 0;
    double decaySeconds = 0.15;
    double gate = tools::kDefaultGateDecibels;
    double seconds = 0;  // 0: until stopped
    std::string config;  // the configuration file read, if any

    int WledDelayMs() const { return wledDelayMs >= 0 ? wledDelayMs : delayMs; }
    int OscDelayMs() const { return oscDelayMs >= 0 ? oscDelayMs : delayMs; }
};

// The configuration file read when no --config is given: halvane/sync.conf in
// $XDG_CONFIG_HOME, else in ~/.config (%APPDATA% on Windows); empty when neither is set.
std::string DefaultConfigFile();

// Reads the arguments after the program name, after the configuration file (the one
// --config names, else `defaultFile` where it exists; none with --help or --version):
// options on the command line override the file's, and destinations given there
// replace all of the file's. On failure returns false and says why in `error`, in one
// line that names the option (and FILE:LINE for a line of the file).
bool ParseOptions(int argc, const char* const* argv, const std::string& defaultFile, Options& options,
                  std::string& error);

std::string UsageText();

}  // namespace tools::sync

#endif
