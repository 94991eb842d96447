#include "SyncOptions.h"

#include <cmath>
#include <cstdlib>

#include "CommandLine.h"
#include "WledPacket.h"

namespace tools::sync {

namespace {

constexpr long kMaxFps = 1000;

bool ParseFps(const std::string& text, int& fps, std::string& error) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        error = "--fps: not a whole number of updates a second: '" + text + "'";
        return false;
    }
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 1 || value > kMaxFps) {
        error = "--fps: out of range (1 to 1000): " + text;
        return false;
    }
    fps = static_cast<int>(value);
    return true;
}

constexpr double kMaxMilliseconds = 10000;

// --attack and --decay: a time constant in milliseconds, 0 to 10000.
bool ParseMilliseconds(const std::string& name, const std::string& text, double& seconds, std::string& error) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789.") != std::string::npos ||
        *end != '\0' || !std::isfinite(value)) {
        error = name + ": not a number of milliseconds: '" + text + "'";
        return false;
    }
    if (value > kMaxMilliseconds) {
        error = name + ": out of range (0 to 10000 ms): " + text;
        return false;
    }
    seconds = value / 1000.0;
    return true;
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    options = Options{};
    options.bars = tools::WledBars();
    options.wledTo = {kWledGroup, kWledPort};
    for (int i = 0; i < argc; ++i) {
        std::string name, value;
        bool hasValue = false;
        tools::SplitOption(argv[i], name, value, hasValue);

        const bool takesValue = name == "--device" || name == "--rate" || name == "--bands" || name == "--osc" ||
                                name == "--fps" || name == "--gate" || name == "--seconds" ||
                                name == "--attack" || name == "--decay";
        if (takesValue && !hasValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            value = argv[++i];
        } else if (name == "--wled" && !hasValue && i + 1 < argc && argv[i + 1][0] != '-') {
            // The host is optional: a next argument that is no option is it.
            value = argv[++i];
            hasValue = true;
        } else if (!takesValue && hasValue && name != "--wled") {
            error = name + " takes no value";
            return false;
        }

        if (name == "-h" || name == "--help") {
            options.help = true;
        } else if (name == "--version") {
            options.version = true;
        } else if (name == "--list") {
            options.list = true;
        } else if (name == "--quiet") {
            options.quiet = true;
        } else if (name == "--device") {
            if (value.empty()) {
                error = "--device: empty device name";
                return false;
            }
            options.device = value;
        } else if (name == "--rate") {
            if (!tools::ParseRate(value, options.rate, error)) return false;
        } else if (name == "--bands") {
            std::string why;
            if (!tools::ParseBands(value, options.bars, why)) {
                error = "--bands: " + why;
                return false;
            }
        } else if (name == "--wled") {
            options.wled = true;
            std::string why;
            if (hasValue && !ParseDestination(value, false, kWledPort, options.wledTo, why)) {
                error = "--wled: " + why;
                return false;
            }
        } else if (name == "--osc") {
            options.osc = true;
            std::string why;
            if (!ParseDestination(value, true, 0, options.oscTo, why)) {
                error = "--osc: " + why;
                return false;
            }
        } else if (name == "--fps") {
            if (!ParseFps(value, options.fps, error)) return false;
        } else if (name == "--attack") {
            if (!ParseMilliseconds(name, value, options.attackSeconds, error)) return false;
        } else if (name == "--decay") {
            if (!ParseMilliseconds(name, value, options.decaySeconds, error)) return false;
        } else if (name == "--gate") {
            if (!tools::ParseGate(value, options.gate, error)) return false;
        } else if (name == "--seconds") {
            if (!tools::ParseSeconds(value, options.seconds, error)) return false;
        } else if (!name.empty() && name[0] == '-') {
            error = "unknown option: " + name;
            return false;
        } else {
            error = "unexpected argument: '" + name + "'";
            return false;
        }
    }
    if (!options.help && !options.version && !options.list && !options.wled && !options.osc) {
        error = "nothing to send: give --wled, --osc or both";
        return false;
    }
    if (options.wled && options.fps > kMaxWledFps) {
        error = "--fps: at most " + std::to_string(kMaxWledFps) +
                " with --wled: WLED reads one packet per poll of at least 10 ms and falls behind above about " +
                std::to_string(kMaxWledFps) + " a second: " + std::to_string(options.fps);
        return false;
    }
    return true;
}

std::string UsageText() {
    return "Usage: halvane-sync [OPTION]... --wled [HOST[:PORT]] | --osc HOST:PORT\n"
           "Sends the band levels of a capture device to WLED controllers (audio sync)\n"
           "and to OSC receivers, live.\n"
           "\n"
           "  --list             list the capture devices with their index, and exit\n"
           "  --device DEVICE    capture from DEVICE: an index from --list, part of a\n"
           "                     description (any case; the first match wins), or\n"
           "                     'default' for the system's default capture device.\n"
           "                     Default: what the machine is playing (the monitor of\n"
           "                     the default output, or its loopback entry), where the\n"
           "                     device list has one; else the default capture device\n"
           "  --rate HZ          sample rate, 8000 to 384000 (default 44100)\n"
           "  --bands BANDS      bands: 'wled' (WLED's sixteen channels, 43 Hz to 9259 Hz,\n"
           "                     the default), 'octave' (31.5 Hz to 16 kHz), 'third' (ISO\n"
           "                     third-octaves, 25 Hz to 20 kHz), or a comma-separated\n"
           "                     list in Hz, such as 63,250,1000,4000\n"
           "  --wled [HOST[:PORT]]  send WLED audio sync packets (version 2) to HOST\n"
           "                     (default port 11988); without HOST to WLED's multicast\n"
           "                     group 239.0.0.1, port 11988, with a TTL of 1\n"
           "  --osc HOST:PORT    send OSC bundles to HOST: /halvane/bands (one float per\n"
           "                     band, 0 to 1, low to high), /halvane/band/K (one float\n"
           "                     each), /halvane/level (one float, 0 to 1) and\n"
           "                     /halvane/beat (int 1 when a beat began, else 0)\n"
           "  --fps N            updates a second, of both outputs (default 50; at most\n"
           "                     90 with --wled: WLED reads one packet per poll of at\n"
           "                     least 10 ms)\n"
           "  --attack MS        time constant of a rise, in ms (default 0: at once)\n"
           "  --decay MS         time constant of a fall, in ms (default 150)\n"
           "  --gate DB          bands below DB (default -70) send 0, so silence is dark\n"
           "  --seconds N        stop after N seconds (default: run until Ctrl-C)\n"
           "  --quiet            no status line\n"
           "  --version          print the version and exit\n"
           "  -h, --help         show this help and exit\n"
           "\n"
           "HOST is a name, an IPv4 address, or an IPv6 address in brackets, as\n"
           "[::1]:9000. At least one of --wled and --osc is needed; both may be given.\n"
           "The program only sends: it opens no listening socket and reads nothing\n"
           "from the network. A destination that cannot be reached is reported once\n"
           "and tried again; it never stops the program.\n"
           "\n"
           "Levels are decibels under a gain control: the loudest band sends just\n"
           "below full scale, and the scale spans 36 dB below it. The gain follows a\n"
           "louder sound at once and a quieter one within about a second; silence below\n"
           "the gate sends zeros and leaves it alone. Each band is analysed as one band\n"
           "of its width, and an update goes out as soon as the audio it covers has\n"
           "been analysed. Beats are the onsets of the bass.\n"
           "\n"
           "WLED's other fields are what its own sender puts there: sampleRaw and\n"
           "sampleSmth the peak sample times a volume gain that holds steady sound\n"
           "between WLED's setpoints (112 to 220), FFT_Magnitude the strongest band as\n"
           "WLED's 512-point FFT reads it times the same gain, FFT_MajorPeak its\n"
           "frequency (1 in silence).\n"
           "\n"
           "The status line (device, destinations, packets sent, the loudest band) is\n"
           "redrawn in place on a terminal, else printed once a second after a first\n"
           "line naming the bands ('#' and each band's label). When capture is lost,\n"
           "the program says so, sends zeros, and starts capture again every second\n"
           "until it runs. When no audio arrives for 250 ms (a pause, a suspended\n"
           "sink) it sends zeros likewise; and every destination gets one last update\n"
           "of zeros when the program ends.\n"
           "\n"
           "Exit status: 0 when done or stopped with Ctrl-C; 1 for a usage error or\n"
           "when standard output cannot be written; 2 when there is no capture device,\n"
           "none matches, or capture cannot start.\n";
}

}  // namespace tools::sync
