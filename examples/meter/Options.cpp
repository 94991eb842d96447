/*
 * Turns command-line arguments into an Options value, or into a one-line error at the first bad
 * argument. ParseOptions goes through the arguments once from left to right, splits each with
 * SplitOption, settles where its value comes from, and then dispatches on the name. The numeric
 * helpers share one pattern: convert, reject text that is not wholly a plain number, check the
 * range, and write the result only on success. A repeated option overrides its earlier value, and
 * a failure can leave the options partly filled.
 */
#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "Bands.h"

namespace meter {

namespace {

// The range message in ParseRate spells these limits out, so change them together.
constexpr long kMinRate = 1;
constexpr long kMaxRate = 1000000;

bool ParseRate(const std::string& text, int& rate, std::string& error) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol alone would accept leading spaces and a sign, so only digits are let through. A
    // number too large for long sets ERANGE and gets this message, not the range one.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || *end != '\0' ||
        errno == ERANGE) {
        error = "--rate: not a whole number of Hz: '" + text + "'";
        return false;
    }
    if (value < kMinRate || value > kMaxRate) {
        error = "--rate: out of range (1 to 1000000 Hz): " + text;
        return false;
    }
    rate = static_cast<int>(value);
    return true;
}

bool ParseSeconds(const std::string& text, double& seconds, std::string& error) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The character filter keeps out what strtod also reads: signs, exponents such as 1e3, hex,
    // inf and nan. The end check catches 1.2.3, where strtod stops at the second dot, and a lone
    // dot, which converts nothing.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos || *end != '\0' ||
        errno == ERANGE || !std::isfinite(value)) {
        error = "--seconds: not a number of seconds: '" + text + "'";
        return false;
    }
    // Zero is refused because Options uses 0 seconds for no time limit.
    if (value <= 0) {
        error = "--seconds: must be above 0: " + text;
        return false;
    }
    seconds = value;
    return true;
}

bool ParseGate(const std::string& text, double& gate, std::string& error) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // Unlike in ParseSeconds, a minus sign may appear; one in the wrong place, as in 5-3, stops
    // strtod early and fails the end check.
    if (text.empty() || text.find_first_not_of("0123456789.-") != std::string::npos || *end != '\0' ||
        errno == ERANGE || !std::isfinite(value)) {
        error = "--gate: not a level in dB: '" + text + "'";
        return false;
    }
    // Both ends are allowed. At -200, the floor Combine applies, no bar lies below the gate.
    if (value < -200 || value > 0) {
        error = "--gate: out of range (-200 to 0 dB): " + text;
        return false;
    }
    gate = value;
    return true;
}

// Splits "--name=value" into its parts; "--name" alone leaves `value` unset.
void SplitOption(const std::string& argument, std::string& name, std::string& value, bool& hasValue) {
    const std::string::size_type equals = argument.find('=');
    // Only the first equals sign splits, so --device=a=b yields the value a=b. --device= counts as
    // having a value, an empty one, while -h=1 stays whole.
    hasValue = argument.compare(0, 2, "--") == 0 && equals != std::string::npos;
    name = hasValue ? argument.substr(0, equals) : argument;
    value = hasValue ? argument.substr(equals + 1) : std::string();
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    options = Options{};
    options.bands = OctaveBands();
    for (int i = 0; i < argc; ++i) {
        std::string name, value;
        bool hasValue = false;
        SplitOption(argv[i], name, value, hasValue);

        // An option that takes a value must be listed here as well as in the chain below, or its
        // value would be refused or read as a separate argument.
        const bool takesValue = name == "--device" || name == "--rate" || name == "--bands" ||
                                name == "--seconds" || name == "--gate";
        if (takesValue && !hasValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, which is what lets --gate -50
            // work.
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
            options.decibels = true;
        } else if (name == "--gate") {
            if (!ParseGate(value, options.gate, error)) return false;
        } else if (name == "--list") {
            options.list = true;
        } else if (name == "--plain") {
            options.plain = true;
        } else if (name == "--device") {
            // An empty device in Options means none was named, so an explicit empty name must not
            // pass as that.
            if (value.empty()) {
                error = "--device: empty device name";
                return false;
            }
            options.device = value;
        } else if (name == "--rate") {
            if (!ParseRate(value, options.rate, error)) return false;
        } else if (name == "--bands") {
            std::string why;
            if (!ParseBands(value, options.bands, why)) {
                error = "--bands: " + why;
                return false;
            }
            // The width must match the bands just parsed: 1.0 leads BandsPerBar to 10 bands a bar
            // and 1/3 to 4, while a list gets 0 and so one band.
            options.barWidthOctaves = value == "octave" ? 1.0 : value == "third" ? 1.0 / 3.0 : 0.0;
        } else if (name == "--seconds") {
            if (!ParseSeconds(value, options.seconds, error)) return false;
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

// The defaults, the -90 dB floor and the redraw rate are written out by hand, so they must follow
// Options, kBarFloorDecibels and kRedrawPeriod, where 25 ms gives 40 redraws a second.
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
           "  --rate HZ          sample rate (default 44100)\n"
           "  --bands BANDS      band centres: 'octave' (31.5 Hz to 16 kHz, the default),\n"
           "                     'third' (ISO third-octaves, 25 Hz to 20 kHz), or a\n"
           "                     comma-separated list in Hz, such as 63,250,1000,4000\n"
           "  --db               draw absolute bars, from -90 dB to 0 dB (a full-scale sine\n"
           "                     at a band's centre), instead of levels relative to the\n"
           "                     loudest and quietest bands of recent frames\n"
           "  --gate DB          bands below DB (default -70) draw empty, so silence is dark\n"
           "  --seconds N        stop after N seconds (default: run until Ctrl-C or q)\n"
           "  --plain            print one line of levels per redraw that has new frames:\n"
           "                     the bands in order, clamped to 0..1, two decimals,\n"
           "                     separated by spaces (with --db: each bar's dB, one\n"
           "                     decimal); no escape codes. Implied when standard\n"
           "                     output is not a terminal\n"
           "  --version          print the version and exit\n"
           "  -h, --help         show this help and exit\n"
           "\n"
           "The meter redraws about 40 times a second, each time after taking every\n"
           "frame that waits. Each bar of the octave and third presets is analysed as\n"
           "several bands across its width. When capture is lost, the meter says so\n"
           "and looks for the same device again every second.\n"
           "\n"
           "Exit status: 0 when done or stopped with Ctrl-C or q; 1 for a usage error;\n"
           "2 when there is no capture device, none matches, or capture cannot start.\n";
}

}  // namespace meter
