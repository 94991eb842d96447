/*
 * Turns the command line and an optional configuration file into one Options, and produces the
 * help text from the same option table. The table's handlers write straight into an Options and a
 * small Reading state that remembers which destination came last and where the settings come from.
 * ParseOptions collects the arguments first, because they decide which file is read, applies the
 * file's settings, then the arguments over them. Checks that involve several options come last,
 * when the final values are known.
 */
#include "SyncOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include "CommandLine.h"
#include "OptionTable.h"
#include "OscPacket.h"
#include "WledPacket.h"
#include "web/WebOptions.h"

namespace tools::sync {

namespace {

constexpr long kMaxFps = 1000;

bool ParseFps(const std::string& text, int& fps, std::string& error) {
    // Digits alone, at most nine of them: a sign or a space is refused, and the largest value,
    // 999999999, fits even a 32-bit long, so strtol cannot overflow.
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
    // The conversion runs before the text is checked, but its result is used only once the checks
    // below have passed.
    const double value = std::strtod(text.c_str(), &end);
    // The character set shuts out signs, exponents, hexadecimal, "inf" and "nan", which strtod
    // would take. The end pointer catches what the set lets through: "1.2.3" stops at the second
    // point, and "." converts nothing.
    if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789.") != std::string::npos ||
        *end != '\0' || !std::isfinite(value)) {
        error = name + ": not a number of milliseconds: '" + text + "'";
        return false;
    }
    if (value > kMaxMilliseconds) {
        error = name + ": out of range (0 to 10000 ms): " + text;
        return false;
    }
    // Options holds time constants in seconds, so 150 becomes 0.15. Zero is allowed.
    seconds = value / 1000.0;
    return true;
}

// Zero is a valid delay and a minus sign is refused, so a parsed delay is never negative. That
// keeps -1 free in wledDelayMs and oscDelayMs to mean that the shared delay applies.
bool ParseDelay(const std::string& text, int& delay, std::string& error) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        error = "--delay: not a whole number of milliseconds: '" + text + "'";
        return false;
    }
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > kMaxDelayMs) {
        error = "--delay: out of range (0 to 2000 ms): " + text;
        return false;
    }
    delay = static_cast<int>(value);
    return true;
}

// An IPv4 address, or (on Linux) the name of an interface, which need not exist yet.
bool ParseInterface(const std::string& text, std::string& outInterface, std::string& error) {
    unsigned char address[4];
    // inet_pton returns 1 only for a complete dotted address. Just that verdict is used; the bytes
    // are dropped and the text itself is kept.
    const bool isAddress = inet_pton(AF_INET, text.c_str(), address) == 1;
#ifdef _WIN32
    if (!isAddress) {
        error = "--interface: not an IPv4 address of this machine: '" + text + "'";
        return false;
    }
#else
    // At most 15 characters, since Linux interface names have 16 bytes with their NUL. Only the
    // spelling is checked here.
    const bool isName =
        !text.empty() && text.size() < 16 &&
        text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-@") ==
            std::string::npos;
    if (!isAddress && !isName) {
        error = "--interface: not an IPv4 address or an interface name: '" + text + "'";
        return false;
    }
#endif
    outInterface = text;
    return true;
}

// What a reading of the options has seen so far: which destination was given last
// (a --delay after it is its own), and whether the command line has given one yet (the
// first replaces those of the file).
struct Reading {
    // None stands for "no destination of its own to attach to": a --delay then sets the shared
    // delay. --web also sets it, as the web streams are not delayed.
    enum class Last { None, Wled, Osc } last = Last::None;
    // False while the file is applied, so destinations in the file add up; ParseOptions sets it
    // before applying the arguments.
    bool onCommandLine = false;
    bool destinationGiven = false;
};

// The handlers keep references to both parameters, so `options` and `reading` must outlive the
// returned table and any use of it.
tools::OptionTable Table(Options& options, Reading& reading) {
    using Takes = tools::OptionTable::Takes;
    // Called by each destination option before it sets anything. With 'wled = HOST' in the file
    // and only --osc on the command line, the first call switches WLED off and OSC alone remains.
    // Settings that are not destinations, such as the shared delay, the web origins and the
    // interface, are left as the file set them.
    const auto destination = [&options, &reading] {
        if (reading.onCommandLine && !reading.destinationGiven) {
            options.wled = options.osc = options.web = false;
            // The file's own delays go with its destinations; otherwise a new --wled or --osc
            // could inherit a delay meant for another host.
            options.wledDelayMs = options.oscDelayMs = -1;
            options.wledTo = {kWledGroup, kWledPort};
            options.oscTo = Destination{};
        }
        // Once true it stays true, so a second destination on the command line joins the first
        // instead of wiping it.
        reading.destinationGiven = reading.destinationGiven || reading.onCommandLine;
    };
    tools::OptionTable table;
    tools::AddListAndDevice(table, options.list, options.device);
    tools::AddApp(table, options.app);
    tools::AddRate(table, options.rate);
    // The 1768 in this help is written by hand and has to agree with MostUpdateBands(), which
    // follows from the layout of the OSC messages.
    tools::AddBands(table, options.bars,
                    "bands: 'wled' (WLED's sixteen channels, 43 Hz to 9259 Hz,\n"
                    "the default), 'octave' (31.5 Hz to 16 kHz), 'third' (ISO\n"
                    "third-octaves, 25 Hz to 20 kHz), or a comma-separated\n"
                    "list in Hz, such as 63,250,1000,4000 (with --osc at\n"
                    "most 1768 bands: each bundle is one UDP datagram)");
    table.Add({"--wled", "", Takes::MaybeValue, "HOST[:PORT]",
               "send WLED audio sync packets (version 2) to HOST\n"
               "(default port 11988); without HOST to WLED's multicast\n"
               "group 239.0.0.1, port 11988, with a TTL of 1",
               true,
               [&options, &reading, destination](const std::string& value, bool given, std::string& error) {
                   // Must come before the flag is set: it may clear all three destination flags,
                   // this one included.
                   destination();
                   options.wled = true;
                   // Giving --wled again starts afresh: a delay attached to the earlier one is
                   // dropped, and the shared delay applies until a new --delay follows.
                   options.wledDelayMs = -1;
                   // Back to the multicast group first, so a bare --wled after one with a host
                   // does not keep that host.
                   options.wledTo = {kWledGroup, kWledPort};
                   reading.last = Reading::Last::Wled;
                   // Without a value there is nothing to parse and the group set above stands;
                   // with one, a missing port becomes kWledPort.
                   return !given || ParseDestination(value, false, kWledPort, options.wledTo, error);
               }});
    table.Add({"--osc", "", Takes::Value, "HOST:PORT",
               "send OSC bundles to HOST: /halvane/bands (one float per\n"
               "band, 0 to 1, low to high), /halvane/band/K (one float\n"
               "each), /halvane/level (one float, 0 to 1) and\n"
               "/halvane/beat (int 1 when a beat began, else 0)",
               true, [&options, &reading, destination](const std::string& value, bool, std::string& error) {
                   destination();
                   options.osc = true;
                   options.oscDelayMs = -1;
                   reading.last = Reading::Last::Osc;
                   // The port is required here, so the default of 0 is never filled in.
                   return ParseDestination(value, true, 0, options.oscTo, error);
               }});
    table.Add({"--web", "", Takes::Value, "[HOST:]PORT",
               "serve a page of the levels at http://HOST:PORT/ and\n"
               "their WebSocket stream at /levels (one JSON message per\n"
               "update: seq, t, bands, dbfs, level, beat, lost; the\n"
               "first also centres and device). HOST defaults to\n"
               "127.0.0.1, this machine alone; 0.0.0.0 or an address\n"
               "of this machine serves the network. /?transparent\n"
               "draws on a transparent background (OBS browser source)",
               true, [&options, &reading, destination](const std::string& value, bool, std::string& error) {
                   destination();
                   options.web = true;
                   // A --delay after --web therefore sets the shared delay, even when --wled or
                   // --osc came earlier.
                   reading.last = Reading::Last::None;
                   return web::ParseWebAddress(value, options.webAt, error);
               }});
    table.Add({"--web-origin", "", Takes::Value, "ORIGIN",
               "let pages of ORIGIN (as http://localhost:8000, or null\n"
               "for a page opened from a file) read the stream; may be\n"
               "given more than once",
               true, [&options](const std::string& value, bool, std::string& error) {
                   // Parsed into a local first, so a refused origin leaves the list untouched.
                   // Accepted ones are appended: origins from the file and from the command line
                   // add up.
                   std::string origin;
                   if (!web::ParseOrigin(value, origin, error)) return false;
                   options.webOrigins.push_back(origin);
                   return true;
               }});
    table.Add({"--delay", "", Takes::Value, "MS",
               "send each update MS milliseconds later (0 to 2000,\n"
               "default 0), to match speakers that lag: after --wled\n"
               "or --osc for that destination alone, else for both\n"
               "(the web's streams get each update at once)",
               true, [&options, &reading](const std::string& value, bool, std::string& error) {
                   // Picks the field by the destination given last. '--delay 100 --wled --delay 20
                   // --osc HOST:PORT' sets delayMs to 100 and wledDelayMs to 20; oscDelayMs stays
                   // -1, so OSC uses 100.
                   int& delay = reading.last == Reading::Last::Wled  ? options.wledDelayMs
                                : reading.last == Reading::Last::Osc ? options.oscDelayMs
                                                                     : options.delayMs;
                   return ParseDelay(value, delay, error);
               }});
    table.Add({"--interface", "", Takes::Value, "ADDRESS",
#ifdef _WIN32
               "send WLED's multicast out of the interface that has\n"
               "this IPv4 address (default: the system's choice)",
#else
               "send WLED's multicast out of the interface that has\n"
               "this IPv4 address, or of the interface of this name\n"
               "(eth0, wlan0; default: the system's choice)",
#endif
               true, [&options](const std::string& value, bool, std::string& error) {
                   return ParseInterface(value, options.outInterface, error);
               }});
    table.Add({"--fps", "", Takes::Value, "N",
               "updates a second, of every output, 1 to 1000 (default\n"
               "50; at most 90 with --wled: WLED reads one packet per\n"
               "poll of at least 10 ms)",
               true, [&options](const std::string& value, bool, std::string& error) {
                   // Checks only the general range of 1 to 1000. The lower limit with WLED waits
                   // for ParseOptions, since --wled may come later or from the other source.
                   return ParseFps(value, options.fps, error);
               }});
    table.Add({"--attack", "", Takes::Value, "MS",
               "time constant of a rise, in ms, 0 to 10000 (default 0:\n"
               "at once)",
               true, [&options](const std::string& value, bool, std::string& error) {
                   return ParseMilliseconds("--attack", value, options.attackSeconds, error);
               }});
    table.Add({"--decay", "", Takes::Value, "MS", "time constant of a fall, in ms, 0 to 10000 (default 150)", true,
               [&options](const std::string& value, bool, std::string& error) {
                   return ParseMilliseconds("--decay", value, options.decaySeconds, error);
               }});
    tools::AddGate(table, options.gate,
                   "bands below DB (-200 to 0, default -70) send 0, so\n"
                   "silence is dark");
    tools::AddSeconds(table, options.seconds,
                      "stop after N seconds, at most a year (31536000)\n"
                      "(default: run until Ctrl-C)");
    // The assignment is also the handler's result: it yields true, which reports success.
    table.Add({"--quiet", "", Takes::Nothing, "", "no status line", true,
               [&options](const std::string&, bool, std::string&) { return options.quiet = true; }});
    table.Add({"--config", "", Takes::Value, "FILE",
               "read options from FILE first, one a line, as 'fps = 50'\n"
               "or 'quiet' (default: ~/.config/halvane/sync.conf,\n"
               "where it exists)",
               false, [](const std::string& value, bool, std::string& error) {
                   // Only an empty name is refused here. ParseOptions has already picked the name
                   // out of the collected arguments by the time this handler runs, so nothing is
                   // stored.
                   if (!value.empty()) return true;
                   error = "empty file name";
                   return false;
               }});
    tools::AddVersionAndHelp(table, options.version, options.help);
    return table;
}

// Gives the file's bytes unchanged, line endings included, and touches `text` only on success. An
// empty file is a success with an empty text.
bool ReadWhole(const std::string& file, std::string& text, std::string& why) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = std::strerror(errno);
        return false;
    }
    std::ostringstream whole;
    whole << in.rdbuf();
    if (in.bad()) {
        why = "cannot be read";
        return false;
    }
    text = whole.str();
    return true;
}

}  // namespace

std::string DefaultConfigFile() {
#ifdef _WIN32
    const char* folder = std::getenv("APPDATA");
    return folder && *folder ? std::string(folder) + "\\halvane\\sync.conf" : std::string();
#else
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path counts; a relative or empty XDG_CONFIG_HOME is passed over in favour
    // of HOME.
    if (config && *config == '/') return std::string(config) + "/halvane/sync.conf";
    const char* home = std::getenv("HOME");
    // An empty result tells ParseOptions that there is no default file to look for.
    return home && *home ? std::string(home) + "/.config/halvane/sync.conf" : std::string();
#endif
}

bool ParseOptions(int argc, const char* const* argv, const std::string& defaultFile, Options& options,
                  std::string& error) {
    // Whatever the caller had in `options` is discarded, so a second call does not build on the
    // first.
    options = Options{};
    // These two defaults are not in the struct's initialisers, so they are set here, before any
    // handler can override them.
    options.bars = tools::WledBars();
    options.wledTo = {kWledGroup, kWledPort};
    Reading reading;
    const tools::OptionTable table = Table(options, reading);
    std::vector<tools::OptionTable::Setting> arguments;
    // Only collects the settings. They cannot be applied yet, because the file has to go first and
    // its name may be among them.
    if (!table.Read(argc, argv, arguments, error)) return false;

    bool named = false, helpOrVersion = false;
    // Looks through all arguments, so --config works in any position and the last one wins.
    for (const auto& setting : arguments) {
        if (setting.option->name == "--config") {
            options.config = setting.value;
            named = true;
        }
        helpOrVersion =
            helpOrVersion || setting.option->name == "--help" || setting.option->name == "--version";
    }
    // A default file that cannot be opened is passed over silently, while one named with --config
    // must be readable or the program stops with an error.
    if (!named && !helpOrVersion && !defaultFile.empty()) {
        std::ifstream probe(defaultFile);
        if (probe) options.config = defaultFile;
    }
    // Skipping the file for --help and --version lets both work even when the file has an error in
    // it.
    if (!options.config.empty() && !helpOrVersion) {
        std::string text, why;
        if (!ReadWhole(options.config, text, why)) {
            error = "--config: cannot read " + options.config + ": " + why;
            return false;
        }
        std::vector<tools::OptionTable::Setting> lines;
        // The file's settings run through the same handlers with onCommandLine still false, so
        // later lines add to or override earlier ones.
        if (!table.ReadFile(text, options.config, lines, error) || !table.Apply(lines, error)) return false;
    }
    // Forgets the file's last destination. If the file ends with a 'wled' line, a --delay that
    // opens the command line must set the shared delay, not WLED's own. A delay the file gave WLED
    // itself still takes precedence over that shared one.
    reading.last = Reading::Last::None;
    reading.onCommandLine = true;
    // Running after the file is what makes the command line win: each handler overwrites what the
    // file stored.
    if (!table.Apply(arguments, error)) return false;
    // Help, version and the device list need no destination; anything else without one would have
    // nothing to do.
    if (!options.help && !options.version && !options.list && !options.wled && !options.osc && !options.web) {
        error = "nothing to send: give --wled, --osc, --web, or more than one";
        return false;
    }
    // Checked on the final values, as the rate and the destination may come from different
    // sources. A rate of 100 passes with --osc alone but fails once --wled is on, even where the
    // file set one and the command line the other.
    if (options.wled && options.fps > kMaxWledFps) {
        error = "--fps: at most " + std::to_string(kMaxWledFps) +
                " with --wled: WLED reads one packet per poll of at least 10 ms and falls behind above about " +
                std::to_string(kMaxWledFps) + " a second: " + std::to_string(options.fps);
        return false;
    }
    // Every update is one datagram: a bundle that cannot be one would never be sent.
    if (options.osc && UpdateBytes(options.bars.size()) > kMaxDatagramBytes) {
        // States both the size the chosen bands would need and the limit, worked out by the same
        // functions as the check, so the message stays right if the bundle's layout changes.
        error = "--bands: " + std::to_string(options.bars.size()) + " bands make OSC bundles of " +
                std::to_string(UpdateBytes(options.bars.size())) +
                " bytes, more than a UDP datagram holds (" + std::to_string(kMaxDatagramBytes) +
                "); --osc sends at most " + std::to_string(MostUpdateBands()) + " bands";
        return false;
    }
    return true;
}

std::string UsageText() {
    // Placeholders that only give the table something to refer to: Help() is all that is asked of
    // it, and no option is applied.
    Options options;
    Reading reading;
    // The option list comes from the table that also parses, so a new option shows up here by
    // itself. The prose around it is plain text: figures such as the 150 ms fall time or the range
    // of the scale must be updated by hand when the code changes.
    return "Usage: halvane-sync [OPTION]... --wled [HOST[:PORT]] | --osc HOST:PORT | --web [HOST:]PORT\n"
           "Sends the band levels of a capture device to WLED controllers (audio sync)\n"
           "and to OSC receivers, and serves them to web browsers, live.\n"
           "\n" +
           Table(options, reading).Help() +
           "\n"
           "HOST is a name, an IPv4 address of four numbers, or an IPv6 address in\n"
           "brackets, as [::1]:9000. At least one of --wled, --osc and --web is\n"
           "needed; any of them may be given together. Without --web the program\n"
           "only sends: each socket is connected to its destination, none listens,\n"
           "and nothing is read from the network. A destination that cannot be\n"
           "reached, or refuses what it is sent, is reported once, and once more when\n"
           "it takes packets again; it never stops the program. With --delay an\n"
           "update leaves that much later, as it was made. On exit every destination\n"
           "and stream gets one update of zeros at once, so nothing stays lit;\n"
           "updates still held back by a delay are dropped.\n"
           "\n"
           "The web server answers GET of / and /levels alone, and nothing from the\n"
           "file system. Listening on a loopback address it serves only requests to\n"
           "127.0.0.1, [::1] or localhost with the port; a page of another origin may\n"
           "not open the stream unless --web-origin names it (a client that sends no\n"
           "Origin, a script, may). At most 32 streams are served at once; a client\n"
           "that reads slowly gets the newest update, never a queue.\n"
           "\n"
           "A configuration file holds the same options, one a line, without the\n"
           "dashes: 'wled = 192.168.1.40', 'fps = 50', 'quiet' alone for a flag; a\n"
           "line beginning with '#' is a comment. Options on the command line\n"
           "override the file's, and destinations given there replace all of the\n"
           "file's. A line the program does not know stops it (exit status 1).\n"
           "\n"
           "Levels are decibels under a gain control: the loudest band sends just\n"
           "below full scale, and the scale spans 36 dB below it. The gain follows a\n"
           "louder sound at once and a quieter one within about a second; silence below\n"
           "the gate sends zeros and leaves it alone. Each band is analysed as one band\n"
           "of its width, and an update goes out as soon as the audio it covers has\n"
           "been analysed: a rise is sent at once, a fall with a time constant of\n"
           "150 ms (--attack and --decay change them). Beats are the onsets of the bass.\n"
           "\n"
           "WLED's other fields are what its own sender puts there: sampleRaw and\n"
           "sampleSmth the peak sample times a volume gain that holds steady sound\n"
           "between WLED's setpoints (112 to 220), FFT_Magnitude the strongest band as\n"
           "WLED's 512-point FFT reads it times the same gain, FFT_MajorPeak its\n"
           "frequency (1 in silence).\n"
           "\n"
           "The status line (device, destinations, packets sent, the loudest band) is\n"
           "redrawn in place on a terminal, else printed once a second after a first\n"
           "line naming the bands ('#' and each band's label). Sending never waits\n"
           "for the status lines or the messages: while standard output or standard\n"
           "error cannot take them (a full pipe, a terminal stopped with Ctrl-S), the\n"
           "oldest waiting are dropped. When capture is lost, the program says so,\n"
           "sends zeros, and starts capture again every second until it runs. When\n"
           "no audio arrives for 250 ms while capture runs (a pause, a suspended\n"
           "sink) it sends zeros likewise.\n"
           "\n"
           "Exit status: 0 when done or stopped with Ctrl-C; 1 for a usage error or\n"
           "when standard output cannot be written; 2 when there is no capture device,\n"
           "none matches, or capture cannot start; 3 when --web cannot listen.\n";
}

}  // namespace tools::sync
