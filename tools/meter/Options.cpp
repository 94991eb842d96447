#include "Options.h"

#include "CommandLine.h"

namespace meter {

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    options = Options{};
    options.bars = tools::BarsAround(tools::OctaveBands(), 1.0);
    for (int i = 0; i < argc; ++i) {
        std::string name, value;
        bool hasValue = false;
        tools::SplitOption(argv[i], name, value, hasValue);

        const bool takesValue = name == "--device" || name == "--rate" || name == "--bands" ||
                                name == "--seconds" || name == "--gate";
        if (takesValue && !hasValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            value = argv[++i];
        } else if (!takesValue && hasValue) {
            error = name + " takes no value";
            return false;
        }

        if (name == "-h" || name == "--help") {
            options.help = true;
        } else if (name == "--version") {
            options.version = true;
        } else if (name == "--db") {
            options.scale = tools::ScaleKind::Fixed;
        } else if (name == "--relative") {
            options.scale = tools::ScaleKind::Relative;
        } else if (name == "--gate") {
            if (!tools::ParseGate(value, options.gate, error)) return false;
        } else if (name == "--list") {
            options.list = true;
        } else if (name == "--plain") {
            options.plain = true;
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
    return true;
}

std::string UsageText() {
    return "Usage: halvane-meter [OPTION]...\n"
           "Shows the band levels of a capture device as bars, live.\n"
           "\n"
           "  --list             list the capture devices with their index, and exit\n"
           "  --device DEVICE    capture from DEVICE: an index from --list, part of a\n"
           "                     description (any case; the first match wins), or\n"
           "                     'default' for the system's default capture device.\n"
           "                     Default: what the machine is playing (the monitor of\n"
           "                     the default output, or its loopback entry), where the\n"
           "                     device list has one; else the default capture device\n"
           "  --rate HZ          sample rate, 8000 to 384000 (default 44100)\n"
           "  --bands BANDS      bars: 'octave' (31.5 Hz to 16 kHz, the default), 'third'\n"
           "                     (ISO third-octaves, 25 Hz to 20 kHz), 'wled' (WLED's\n"
           "                     sixteen channels, 43 Hz to 9259 Hz), or a comma-separated\n"
           "                     list in Hz, such as 63,250,1000,4000\n"
           "  --relative         draw the library's relative levels (the loudest and\n"
           "                     quietest bands of recent frames pin the scale) instead\n"
           "                     of decibels under the gain control\n"
           "  --db               draw decibels on a fixed scale, from -90 dB to 0 dB (a\n"
           "                     full-scale sine at a band's centre), instead of under\n"
           "                     the gain control\n"
           "  --gate DB          bands below DB (-200 to 0, default -70) draw empty, so\n"
           "                     silence is dark\n"
           "  --seconds N        stop after N seconds, at most a year (31536000)\n"
           "                     (default: run until Ctrl-C or q)\n"
           "  --plain            print a first line naming the bars ('#' and each bar's\n"
           "                     label), then one line per redraw that has new frames:\n"
           "                     each bar's height, 0 to 1, two decimals, separated by\n"
           "                     spaces (with --db: each bar's dB, one decimal); no\n"
           "                     escape codes. Implied when standard output is not a\n"
           "                     terminal\n"
           "  --version          print the version and exit\n"
           "  -h, --help         show this help and exit\n"
           "\n"
           "By default the bars show decibels under a gain control: the loudest bar\n"
           "stands just below the top, and the scale spans 36 dB below it, so a tone\n"
           "draws one peak whether it is loud or quiet. The gain follows a louder sound\n"
           "at once and a quieter one within about a second; silence below the gate\n"
           "leaves it alone. Bars rise within about 25 ms and fall within about 250 ms;\n"
           "a cap above each bar marks its recent peak and falls back slowly.\n"
           "\n"
           "Keys: q quits; + and - raise and lower the gain by 3 dB.\n"
           "\n"
           "The meter redraws about 40 times a second, each time after taking every\n"
           "frame that waits. Each bar of the octave, third and wled layouts is analysed\n"
           "across its width. When capture is lost, the meter says so and starts it\n"
           "again every second until it runs. Ctrl-C, Ctrl-\\ and q put the terminal\n"
           "back; Ctrl-Z leaves it as it was until the meter runs again.\n"
           "\n"
           "Exit status: 0 when done or stopped with Ctrl-C or q; 1 for a usage error or\n"
           "when standard output cannot be written; 2 when there is no capture device,\n"
           "none matches, or capture cannot start.\n";
}

}  // namespace meter
