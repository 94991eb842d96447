// The meter's parts: band lists and labels, the command line, device choice, the
// plain lines and the bar display.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Bands.h"
#include "BarBands.h"
#include "BarView.h"
#include "DeviceChoice.h"
#include "Levels.h"
#include "Options.h"

namespace {

using meter::Options;

// The screen as the terminal shows it: one row per cursor move to a line start
// (ESC [ row ; 1 H, rows in order from 1), other escape sequences removed.
std::vector<std::string> VisibleRows(const std::string& screen) {
    // A state machine over the raw output: a cursor move opens a row and later text is appended to
    // it, so the result depends on the order of drawing, not on the row numbers in the moves.
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
            // The parameters run from here to the sequence's final byte, a character from '@' to
            // '~'. The scan leaves i on that byte, and the loop's own ++i steps past it after the
            // continue.
            const std::size_t start = i + 2;
            i = start;
            while (i < screen.size() && !(screen[i] >= '@' && screen[i] <= '~')) ++i;
            // A sequence cut off at the end of the screen leaves i equal to the size, so the bound
            // is tested before the byte is read. Sequences ending in another byte, such as colour
            // changes, add nothing to the rows.
            if (i < screen.size() && screen[i] == 'H') {
                const std::string move = screen.substr(start, i - start);
                // With two rows collected, the next move must read "3;1". EXPECT is used because
                // gtest's ASSERT macros return without a value, which this function cannot do.
                EXPECT_EQ(move, std::to_string(rows.size() + 1) + ";1") << "rows must be drawn in order";
                rows.emplace_back();
            }
            continue;
        }
        EXPECT_FALSE(rows.empty()) << "text before the first cursor move";
        EXPECT_NE(screen[i], '\n') << "a line feed may scroll the screen";
        // A failed EXPECT lets the loop go on, so the guard is still needed: back() on an empty
        // vector is undefined.
        if (!rows.empty()) rows.back() += screen[i];
    }
    // Trailing blanks are dropped so that expected rows can be written without padding. For a row
    // of blanks the search gives npos, and npos + 1 wraps to 0, which erases the whole row.
    for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
    return rows;
}

// Splits at runs of white space, so a comparison of words checks their order but not their
// columns.
std::vector<std::string> Words(const std::string& row) {
    std::istringstream in(row);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

int Utf8Length(const std::string& text) {
    int length = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, which leaves one count per
    // code point: a block character of three bytes counts as 1.
    for (const char c : text) length += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
    return length;
}

// The list holds the arguments alone, without a program name, so ParseOptions reads from index 0
// and must accept a count of 0.
bool Parse(std::vector<const char*> args, Options& options, std::string& error) {
    return meter::ParseOptions(static_cast<int>(args.size()), args.data(), options, error);
}

// Hertz are cut, not rounded: 31.5 gives "31" and 999.9 gives "999" rather than "1000". Kilohertz
// keep up to two decimals without trailing zeros, so 1600 gives "1.6k".
TEST(BandLabel, WholeHertzBelowOneKilohertzAndKilohertzAbove) {
    const struct {
        double hz;
        const char* label;
    } cases[] = {{25, "25"},      {31.5, "31"},     {63, "63"},      {125, "125"},     {999.9, "999"},
                 {1000, "1k"},    {1250, "1.25k"},  {1600, "1.6k"},  {3150, "3.15k"},  {12500, "12.5k"},
                 {16000, "16k"},  {20000, "20k"}};
    for (const auto& c : cases) EXPECT_EQ(meter::BandLabel(c.hz), c.label) << c.hz;
}

TEST(Bands, PresetsSpanTheirRangesInEvenSteps) {
    const struct {
        std::vector<double> bands;
        std::size_t count;
        double first, last, step;
    } presets[] = {{meter::OctaveBands(), 10, 31.5, 16000, 2.0},
                   {meter::ThirdOctaveBands(), 30, 25, 20000, std::cbrt(2.0)}};
    for (const auto& p : presets) {
        // The count is asserted first because front() and back() are undefined on an empty list.
        ASSERT_EQ(p.bands.size(), p.count);
        EXPECT_EQ(p.bands.front(), p.first);
        EXPECT_EQ(p.bands.back(), p.last);
        // Nominal centres are rounded, so each step is within a few per cent of the ideal.
        for (std::size_t i = 1; i < p.bands.size(); ++i) {
            // The tolerance scales with the step: an octave ratio may lie between 1.9 and 2.1, a
            // third-octave one between about 1.20 and 1.32.
            EXPECT_NEAR(p.bands[i] / p.bands[i - 1], p.step, 0.05 * p.step) << p.bands[i];
        }
    }
}

TEST(Bands, ParsesPresetsAndLists) {
    std::vector<double> bands;
    std::string error;
    // The same vector serves three parses in a row, so a successful parse must replace what it
    // held and not append to it.
    ASSERT_TRUE(meter::ParseBands("third", bands, error));
    EXPECT_EQ(bands, meter::ThirdOctaveBands());
    ASSERT_TRUE(meter::ParseBands("63,250.5,1e3", bands, error));
    EXPECT_EQ(bands, (std::vector<double>{63, 250.5, 1000}));
    ASSERT_TRUE(meter::ParseBands("440", bands, error));
    EXPECT_EQ(bands, std::vector<double>{440});
}

TEST(Bands, RejectsBadListsAndSaysWhy) {
    const struct {
        const char* text;
        const char* why;
    } cases[] = {{"", "empty"},
                 {"octaves", "unknown band preset 'octaves'"},
                 {"60,,100", "empty entry"},
                 {",", "empty entry"},
                 {"60,", "empty entry"},
                 {"60,abc", "not a frequency in Hz: 'abc'"},
                 {" 60", "not a frequency"},
                 {"0x40", "not a frequency"},
                 {"60,inf", "not a frequency"},
                 {"1e999", "not a frequency"},
                 {"0", "above 0 Hz"},
                 {"-5,100", "above 0 Hz"}};
    for (const auto& c : cases) {
        // The vector starts with known values so that the last check can prove a refused text
        // leaves the caller's bands as they were. Some refused entries, such as " 60", "0x40" and
        // "inf", are ones that strtod would accept.
        std::vector<double> bands{1, 2};
        std::string error;
        EXPECT_FALSE(meter::ParseBands(c.text, bands, error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(bands, (std::vector<double>{1, 2})) << c.text;
    }
}

TEST(Options, DefaultsAreTheDefaultDeviceAt44100HzInOctaves) {
    Options options;
    std::string error;
    ASSERT_TRUE(Parse({}, options, error));
    EXPECT_EQ(options.device, "");
    EXPECT_EQ(options.rate, 44100);
    EXPECT_EQ(options.bands, meter::OctaveBands());
    // The value 0 cannot come from the command line, where "--seconds 0" is refused, so it marks
    // that no duration was given.
    EXPECT_EQ(options.seconds, 0);
    EXPECT_FALSE(options.plain || options.list || options.help);
}

TEST(Options, TakesValuesSeparateOrAfterAnEqualsSign) {
    Options options;
    std::string error;
    ASSERT_TRUE(Parse({"--device", "Monitor of", "--rate=48000", "--bands", "100,1000", "--seconds=2.5",
                       "--plain", "--list"},
                      options, error))
        << error;
    EXPECT_EQ(options.device, "Monitor of");
    EXPECT_EQ(options.rate, 48000);
    EXPECT_EQ(options.bands, (std::vector<double>{100, 1000}));
    EXPECT_EQ(options.seconds, 2.5);
    EXPECT_TRUE(options.plain && options.list);

    // When an option is repeated the last value wins.
    ASSERT_TRUE(Parse({"--rate", "8000", "--rate", "22050", "-h"}, options, error));
    EXPECT_EQ(options.rate, 22050);
    EXPECT_TRUE(options.help);

    // "-60.5" starts with a dash but follows an option that needs a value, so it must be taken as
    // that value and not as an unknown option.
    ASSERT_TRUE(Parse({"--db", "--gate", "-60.5", "--bands", "third", "--version"}, options, error)) << error;
    EXPECT_TRUE(options.decibels && options.version);
    EXPECT_EQ(options.gate, -60.5);
    // The bar width follows from the choice of bands: a third of an octave for "third", a whole
    // octave for the default preset, and 0 for a list of frequencies.
    EXPECT_EQ(options.barWidthOctaves, 1.0 / 3.0);
    // Parsing into the object used above must first restore the defaults: the gate goes from -60.5
    // back to -70 and decibels turns off again.
    ASSERT_TRUE(Parse({}, options, error));
    EXPECT_EQ(options.gate, -70);
    EXPECT_EQ(options.barWidthOctaves, 1.0);
    EXPECT_FALSE(options.decibels);
    ASSERT_TRUE(Parse({"--bands", "63,1000"}, options, error));
    EXPECT_EQ(options.barWidthOctaves, 0.0);
}

TEST(Options, RejectsBadArgumentsNamingTheOption) {
    const struct {
        std::vector<const char*> args;
        const char* why;
    } cases[] = {{{"--rate", "abc"}, "--rate: not a whole number"},
                 {{"--rate", "44100.5"}, "--rate: not a whole number"},
                 {{"--rate", "-8000"}, "--rate: not a whole number"},
                 {{"--rate", "0"}, "--rate: out of range"},
                 {{"--gate", "5"}, "--gate: out of range"},
                 {{"--gate", "loud"}, "--gate: not a level"},
                 {{"--db=yes"}, "--db takes no value"},
                 {{"--rate", "99999999999999999999"}, "--rate: not a whole number"},
                 {{"--rate"}, "--rate needs a value"},
                 {{"--bands", "thirds"}, "--bands: unknown band preset"},
                 {{"--bands="}, "--bands: the band list is empty"},
                 {{"--seconds", "soon"}, "--seconds: not a number"},
                 {{"--seconds", "0"}, "--seconds: must be above 0"},
                 {{"--device="}, "--device: empty"},
                 {{"--plain=yes"}, "--plain takes no value"},
                 {{"--colour"}, "unknown option: --colour"},
                 {{"loud"}, "unexpected argument: 'loud'"}};
    for (const auto& c : cases) {
        // A few refusals depend on the stage that fails: "0" is a whole number but out of range,
        // while "-8000" and a twenty-digit number, too large for 64 bits, are not accepted as
        // whole numbers at all.
        Options options;
        std::string error;
        EXPECT_FALSE(Parse(c.args, options, error)) << c.args[0];
        EXPECT_NE(error.find(c.why), std::string::npos) << c.args[0] << ": " << error;
    }
}

TEST(DeviceChoice, PicksByIndexOrCaseInsensitivePartOfTheDescription) {
    const std::vector<std::string> names = {"Silence", "Monitor of Test_Sink", "Monitor of Other"};
    const struct {
        const char* wanted;
        int index;
    } cases[] = {{"default", -1}, {"0", 0}, {"2", 2}, {"silence", 0}, {"MONITOR OF", 1}, {"other", 2}, {"_sink", 1}};
    for (const auto& c : cases) {
        // The index starts at 99 because -1 is a real answer here, the one for "default". Where
        // several names match, the first wins: "MONITOR OF" fits entries 1 and 2 and gives 1.
        int index = 99;
        std::string error;
        EXPECT_TRUE(meter::ChooseDevice(names, c.wanted, index, error)) << c.wanted;
        EXPECT_EQ(index, c.index) << c.wanted;
    }
}

TEST(DeviceChoice, ByDefaultPicksWhatIsPlaying) {
    const struct {
        std::vector<std::string> names;
        int index;
    } cases[] = {{{"Microphone", "Monitor of Speakers", "Monitor of Headset"}, 1},
                 {{"Microphone", "Loopback: Speakers", "Loopback: Headphones"}, 1},
                 {{"Microphone", "Monitor of Speakers", "Loopback: Speakers"}, 2},
                 {{"Microphone", "Line In"}, -1},
                 {{}, -1},
                 // Only a prefix counts: a device merely named after a monitor is not one.
                 {{"USB Monitor of Things"}, -1}};
    // A "Loopback: " entry is preferred to a "Monitor of " entry even when it comes later, and the
    // first of a kind wins. Finding neither is no error: the call succeeds with -1, the same index
    // that "default" gives.
    for (const auto& c : cases) {
        int index = 99;
        std::string error;
        EXPECT_TRUE(meter::ChooseDevice(c.names, "", index, error));
        EXPECT_EQ(index, c.index) << (c.names.empty() ? "(no devices)" : c.names[0]);
    }
    EXPECT_EQ(meter::DefaultDevice({"Microphone", "Monitor of Loopback: X"}), 1);
}

TEST(DeviceChoice, SaysWhenNothingMatches) {
    const std::vector<std::string> names = {"Monitor of Test_Sink", "Silence"};
    const struct {
        std::vector<std::string> names;
        const char* wanted;
        const char* why;
    } cases[] = {{names, "3", "no capture device has index 3 (there are 2 devices"},
                 {{"Silence"}, "1", "(there is 1 device"},
                 {{}, "0", "no capture device has index 0"},
                 {names, "microphone", "no capture device matches 'microphone'"},
                 {names, "99999999999", "no capture device matches"}};
    // "99999999999" does not fit a 32-bit int, so it is looked for as part of a name and the
    // message speaks of no match, not of a missing index.
    for (const auto& c : cases) {
        int index = 99;
        std::string error;
        EXPECT_FALSE(meter::ChooseDevice(c.names, c.wanted, index, error)) << c.wanted;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.wanted << ": " << error;
        // A failed choice must leave the caller's index untouched.
        EXPECT_EQ(index, 99) << c.wanted;
    }
}

TEST(Levels, PlainLineClampsToTwoDecimals) {
    // Each value tests one rule: -0.2 and 1.3 are clamped, 0.004 and 0.996 are rounded, and NaN
    // must print as 0.00. NaN needs its own care because comparisons with it are false, so an
    // ordinary clamp lets it through.
    const double levels[] = {-0.2, 0.5, 1.3, 0.004, 0.996, std::numeric_limits<double>::quiet_NaN()};
    std::string line = "x ";
    meter::AppendPlainLine(levels, 6, line);
    EXPECT_EQ(line, "x 0.00 0.50 1.00 0.00 1.00 0.00\n");
}

TEST(BarView, BarsRiseInEighthsAboveTheirLabels) {
    meter::BarView view({31.5, 1000, 8000});
    // 15 columns: three slots of 5, bars 4 wide; 7 rows: status, 5 bar rows, labels.
    // 0.3 of 5 rows is 12 eighths: one full cell and a half one.
    const double levels[] = {1.0, 0.3, -0.5};
    const std::string& screen = view.Render(levels, {15, 7}, "status");
    const std::vector<std::string> rows = VisibleRows(screen);
    // The full bar takes 5 * 8 = 40 eighths and fills its five rows. The level -0.5 counts as 0,
    // so the third slot is blank and its spaces have been trimmed from these rows. Each
    // two-character label sits one column in, centred under a bar 4 wide.
    const std::vector<std::string> expected = {
        "status",          //
        "\u2588\u2588\u2588\u2588",
        "\u2588\u2588\u2588\u2588",
        "\u2588\u2588\u2588\u2588",
        "\u2588\u2588\u2588\u2588 \u2584\u2584\u2584\u2584",
        "\u2588\u2588\u2588\u2588 \u2588\u2588\u2588\u2588",
        " 31   1k   8k"};
    EXPECT_EQ(rows, expected);
}

TEST(BarView, StaggersLabelsThatDoNotFitSideBySide) {
    const std::vector<double> bands = meter::ThirdOctaveBands();
    meter::BarView view(bands);
    const std::vector<double> levels(bands.size(), 0.5);
    // 80 columns for 30 bands: slots of 2, so the labels take three rows.
    const std::vector<std::string> rows = VisibleRows(view.Render(levels.data(), {80, 20}, "status"));
    // Rows 17 to 19 are indexed below, so a shorter screen has to end the test here.
    ASSERT_EQ(rows.size(), 20u);
    for (int row = 0; row < 3; ++row) {
        std::vector<std::string> wanted;
        // Label row r holds bands r, r + 3, r + 6 and so on. A label then has 3 * 2 = 6 columns,
        // enough for five characters such as "1.25k" and a gap.
        for (std::size_t band = row; band < bands.size(); band += 3) wanted.push_back(meter::BandLabel(bands[band]));
        EXPECT_EQ(Words(rows[17 + row]), wanted) << "label row " << row;
    }
}

TEST(BarView, CutsTheStatusLineToTheWidthAndSaysWhichBandsFit) {
    meter::BarView five({100, 200, 400, 800, 1600});
    const double quiet[] = {0, 0, 0, 0, 0};
    // The name has 20 characters and five bands fit in 40 columns, so it appears uncut and with no
    // note about bands.
    EXPECT_EQ(VisibleRows(five.Render(quiet, {40, 5}, "M\u00f6nitor of Test_Sink"))[0], "M\u00f6nitor of Test_Sink");
    // Cut by characters, not bytes: the two-byte \u00f6 counts as one.
    EXPECT_EQ(VisibleRows(five.Render(quiet, {12, 5}, "M\u00f6nitor of Test_Sink"))[0], "M\u00f6nitor of T");

    const std::vector<double> bands = meter::ThirdOctaveBands();
    meter::BarView thirty(bands);
    const std::vector<double> levels(bands.size(), 1.0);
    const std::vector<std::string> rows = VisibleRows(thirty.Render(levels.data(), {25, 10}, "dev"));
    // The name, two spaces and the 20-character note come to exactly the 25 columns available.
    EXPECT_EQ(rows[0], "dev  (25 of 30 bands fit)");
    // One column per band: the 25 bars that fit stand side by side without gaps.
    EXPECT_EQ(Utf8Length(rows[1]), 25);
}

}  // namespace

TEST(BarBands, SpreadsAPresetBarAcrossItsWidthAndKeepsAListOneBandABar) {
    const meter::BarBands octave({1000, 16000}, 1.0, meter::BandsPerBar(1.0), 44100);
    ASSERT_EQ(octave.BarCount(), 2);
    const std::vector<double>& hz = octave.Analysed();
    // Evenly spaced in octaves, one on the bar's centre, never reaching half the rate:
    // the 16k bar's top band is left out.
    ASSERT_EQ(hz.size(), 29u);
    for (int k = 0; k < 15; ++k) EXPECT_NEAR(std::log2(hz[k] / 1000), (k + 0.5) / 15 - 0.5, 1e-12) << k;
    // For k = 7 the offset is 7.5/15 - 0.5 = 0, so an odd number of bands puts one exactly on the
    // centre.
    EXPECT_EQ(hz[7], 1000);
    EXPECT_LT(hz.back(), 22050);
    EXPECT_EQ(meter::BandsPerBar(1.0 / 3.0), 5);

    // Above half the rate nothing is left of a bar but its centre.
    const meter::BarBands high({16000}, 1.0, 10, 8000);
    EXPECT_EQ(high.Analysed(), std::vector<double>({16000}));
    const meter::BarBands list({63, 250}, 0.0, meter::BandsPerBar(0.0), 44100);
    EXPECT_EQ(list.Analysed(), std::vector<double>({63, 250}));
}

TEST(BarBands, CombinesLevelsByTheLargestAndDecibelsByPowerSum) {
    // With two bands a bar, values 0 and 1 of the arrays below belong to the first bar and values
    // 2 and 3 to the second.
    const meter::BarBands bars({100, 1000}, 1.0 / 3.0, 2, 44100);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN comes first on purpose: a maximum that started from it with std::max would stay NaN,
    // whereas the bar must read 0.25.
    const double levels[] = {nan, 0.25, 0.5, 0.75};
    const double decibels[] = {-3.0103, -3.0103, -200, -200};
    double barLevels[2], barDecibels[2];
    bars.Combine(levels, decibels, barLevels, barDecibels);
    EXPECT_EQ(barLevels[0], 0.25);
    EXPECT_EQ(barLevels[1], 0.75);
    EXPECT_NEAR(barDecibels[0], 0.0, 1e-4);  // two halves of full scale
    // A plain power sum of two bands at -200 dB would give about -197, so the exact comparison
    // demands that the floor is held.
    EXPECT_EQ(barDecibels[1], -200);          // silence stays at the floor
}
