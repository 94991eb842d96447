/*
 * Describes the meter's options once, in a table that serves both parsing and the help text, so an
 * option added there reaches both. The table's handlers write straight into the Options they were
 * built around, and parsing starts from a fresh set of defaults. The prose around the option list
 * is fixed text.
 */
#include "Options.h"

#include "CommandLine.h"

namespace meter {

namespace {

// The handlers here hold `options` by reference, so the returned table must not be used after that
// object is gone. Both callers build it and use it within one expression.
tools::OptionTable Table(Options& options) {
    using Takes = tools::OptionTable::Takes;
    tools::OptionTable table;
    tools::AddListAndDevice(table, options.list, options.device);
    tools::AddApp(table, options.app);
    tools::AddRate(table, options.rate);
    tools::AddBands(table, options.bars,
                    "bars: 'octave' (31.5 Hz to 16 kHz, the default), 'third'\n"
                    "(ISO third-octaves, 25 Hz to 20 kHz), 'wled' (WLED's\n"
                    "sixteen channels, 43 Hz to 9259 Hz), or a comma-separated\n"
                    "list in Hz, such as 63,250,1000,4000");
    table.Add({"--relative", "", Takes::Nothing, "",
               "draw the library's relative levels (the loudest and\n"
               "quietest bands of recent frames pin the scale) instead\n"
               "of decibels under the gain control",
               true, [&options](const std::string&, bool, std::string&) {
                   // --relative and --db write the same field, so they do not combine: the handler
                   // that runs last decides the scale.
                   options.scale = tools::ScaleKind::Relative;
                   return true;
               }});
    table.Add({"--db", "", Takes::Nothing, "",
               "draw decibels on a fixed scale, from -90 dB to 0 dB (a\n"
               "full-scale sine at a band's centre), instead of under\n"
               "the gain control",
               true, [&options](const std::string&, bool, std::string&) {
                   options.scale = tools::ScaleKind::Fixed;
                   return true;
               }});
    // The -70 in this text is typed by hand, while the value in force comes from
    // kDefaultGateDecibels; change them together.
    tools::AddGate(table, options.gate,
                   "bands below DB (-200 to 0, default -70) draw empty, so\n"
                   "silence is dark");
    tools::AddSeconds(table, options.seconds,
                      "stop after N seconds, at most a year (31536000)\n"
                      "(default: run until Ctrl-C or q)");
    // This handler returns the value of its own assignment, which is true, the same result the two
    // scale handlers give.
    table.Add({"--plain", "", Takes::Nothing, "",
               "print a first line naming the bars ('#' and each bar's\n"
               "label), then one line per redraw that has new frames:\n"
               "each bar's height, 0 to 1, two decimals, separated by\n"
               "spaces (with --db: each bar's dB, one decimal); no\n"
               "escape codes. Implied when standard output is not a\n"
               "terminal, or TERM is unset or dumb",
               true, [&options](const std::string&, bool, std::string&) { return options.plain = true; }});
    tools::AddVersionAndHelp(table, options.version, options.help);
    return table;
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    // Whatever the caller had set beforehand is discarded, so a second call does not inherit from
    // the first.
    options = Options{};
    // A fresh Options has no bars, so the octave layout the help calls the default is put in here.
    // It must come before the parse, or it would overwrite the bars the user asked for.
    options.bars = tools::BarsAround(tools::OctaveBands(), 1.0);
    return Table(options).Parse(argc, argv, error);
}

// The local Options only gives the table something to refer to; no arguments are parsed into it.
// Figures in the prose are literals, not built from the constants they describe: the 1000 columns
// and 500 rows, for one, repeat BarView's kMostColumns and kMostRows, so a change there needs the
// same change here.
std::string UsageText() {
    Options options;
    return "Usage: halvane-meter [OPTION]...\n"
           "Shows the band levels of a capture device as bars, live.\n"
           "\n" +
           Table(options).Help() +
           "\n"
           "By default the bars show decibels under a gain control: the loudest bar\n"
           "stands just below the top, and the scale spans 36 dB below it, so a tone\n"
           "draws one peak whether it is loud or quiet. The gain follows a louder sound\n"
           "at once and a quieter one within about a second; silence below the gate\n"
           "leaves it alone. Bars rise within about 25 ms and fall within about 250 ms;\n"
           "a cap above each bar marks its recent peak and falls back slowly.\n"
           "\n"
           "Keys: q quits; + and - raise and lower the gain by 3 dB, within 60 dB\n"
           "either way.\n"
           "\n"
           "The meter draws in at most 1000 columns and 500 rows of the terminal, and\n"
           "redraws about 40 times a second, each time after taking every frame that\n"
           "waits. Each bar of the octave, third and wled layouts is analysed across\n"
           "its width. When capture is lost, the meter says so and starts it again\n"
           "every second until it runs. Ctrl-C, Ctrl-\\ and q put the terminal back,\n"
           "and so does any failure to draw; Ctrl-Z leaves it as it was until the\n"
           "meter runs again.\n"
           "\n"
           "Exit status: 0 when done or stopped with Ctrl-C or q; 1 for a usage error,\n"
           "when standard output cannot be written or the bars cannot be drawn; 2 when\n"
           "there is no capture device, none matches, or capture cannot start.\n";
}

}  // namespace meter
