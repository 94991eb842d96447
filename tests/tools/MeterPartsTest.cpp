// The meter's parts: the command line, the plain lines, the peak caps and the bar display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Bands.h"
#include "BarView.h"
#include "Options.h"

namespace {

using meter::Options;

// The screen as the terminal shows it: one row per cursor move to a line start
// (ESC [ row ; 1 H, rows in order from 1), other escape sequences removed.
std::vector<std::string> VisibleRows(const std::string& screen) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
            const std::size_t start = i + 2;
            // Digits and semicolons sort below '@', so the scan runs over the parameters and stops
            // at the final byte. For ESC [ 2 ; 1 H it stops at H and `move` is "2;1", which is
            // right when one row exists already.
            i = start;
            while (i < screen.size() && !(screen[i] >= '@' && screen[i] <= '~')) ++i;
            // A sequence cut off by the end of the text leaves `i` at the size, so the bound is
            // checked before the byte is read.
            if (i < screen.size() && screen[i] == 'H') {
                const std::string move = screen.substr(start, i - start);
                EXPECT_EQ(move, std::to_string(rows.size() + 1) + ";1") << "rows must be drawn in order";
                rows.emplace_back();
            }
            // The loop's own increment then steps over the final byte.
            continue;
        }
        // An ASSERT cannot be used in a function that returns a value, so the run goes on after a
        // failure here and the append below needs its own check for an empty list.
        EXPECT_FALSE(rows.empty()) << "text before the first cursor move";
        EXPECT_NE(screen[i], '\n') << "a line feed may scroll the screen";
        if (!rows.empty()) rows.back() += screen[i];
    }
    // In a row of blanks alone the search gives npos, and npos + 1 wraps to 0, so the whole row is
    // erased. Expected rows are therefore written without trailing blanks.
    for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
    return rows;
}

std::vector<std::string> Words(const std::string& row) {
    std::istringstream in(row);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one per character: the full
// block, three bytes long, counts as 1.
int Utf8Length(const std::string& text) {
    int length = 0;
    for (const char c : text) length += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
    return length;
}

// `args` starts with the first option; no program name goes in front, so an empty list is an empty
// command line.
bool Parse(std::vector<const char*> args, Options& options, std::string& error) {
    return meter::ParseOptions(static_cast<int>(args.size()), args.data(), options, error);
}





TEST(Options, DefaultsAreWhatPlaysAt44100HzInOctavesUnderTheGainControl) {
    Options options;
    std::string error;
    ASSERT_TRUE(Parse({}, options, error));
    EXPECT_EQ(options.device, "");
    EXPECT_EQ(options.rate, 44100);
    EXPECT_EQ(tools::Centres(options.bars), tools::OctaveBands());
    EXPECT_NEAR(tools::WidthOctaves(options.bars[0]), 1.0, 1e-12);
    EXPECT_EQ(options.scale, tools::ScaleKind::Gain);
    // Zero can only mean that no duration was given, since an explicit "--seconds 0" is rejected.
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
    EXPECT_EQ(tools::Centres(options.bars), (std::vector<double>{100, 1000}));
    EXPECT_EQ(options.seconds, 2.5);
    EXPECT_TRUE(options.plain && options.list);

    // The bounds themselves are served.
    ASSERT_TRUE(Parse({"--seconds", "31536000", "--gate", "-200"}, options, error)) << error;
    EXPECT_EQ(options.seconds, 31536000);
    EXPECT_EQ(options.gate, -200);

    // A repeated option is no error and the last one wins. The two values are also the lowest and
    // highest rates accepted.
    ASSERT_TRUE(Parse({"--rate", "8000", "--rate", "384000", "-h"}, options, error));
    EXPECT_EQ(options.rate, 384000);
    EXPECT_TRUE(options.help);

    ASSERT_TRUE(Parse({"--db", "--gate", "-60.5", "--bands", "third", "--version"}, options, error)) << error;
    EXPECT_TRUE(options.scale == tools::ScaleKind::Fixed && options.version);
    EXPECT_EQ(options.gate, -60.5);
    EXPECT_NEAR(tools::WidthOctaves(options.bars[0]), 1.0 / 3.0, 1e-12);
    ASSERT_TRUE(Parse({"--relative", "--bands", "wled"}, options, error)) << error;
    EXPECT_EQ(options.scale, tools::ScaleKind::Relative);
    EXPECT_EQ(options.bars.size(), 16u);
    // The same object held -60.5 after an earlier parse; getting -70 from an empty command line
    // shows that a parse starts from the defaults and not from what the object held.
    ASSERT_TRUE(Parse({}, options, error));
    EXPECT_EQ(options.gate, -70);
    ASSERT_TRUE(Parse({"--bands", "63,1000"}, options, error));
    // Bands listed by centre alone have a width of exactly 0, unlike those of the octave and third
    // presets.
    EXPECT_EQ(tools::WidthOctaves(options.bars[0]), 0.0);
}

// Numbers just outside a bound (7999, 384001, -200.5, 31536000.5) pin where each range ends. A
// rate too large for a 64-bit integer counts as not a whole number, not as out of range.
TEST(Options, RejectsBadArgumentsNamingTheOption) {
    const struct {
        std::vector<const char*> args;
        const char* why;
    } cases[] = {{{"--rate", "abc"}, "--rate: not a whole number"},
                 {{"--rate", "44100.5"}, "--rate: not a whole number"},
                 {{"--rate", "-8000"}, "--rate: not a whole number"},
                 {{"--rate", "0"}, "--rate: out of range (8000 to 384000 Hz)"},
                 {{"--rate", "7999"}, "--rate: out of range"},
                 {{"--rate", "384001"}, "--rate: out of range"},
                 {{"--relative=yes"}, "--relative takes no value"},
                 {{"--gate", "5"}, "--gate: out of range"},
                 {{"--gate", "loud"}, "--gate: not a level"},
                 {{"--db=yes"}, "--db takes no value"},
                 {{"--rate", "99999999999999999999"}, "--rate: not a whole number"},
                 {{"--rate"}, "--rate needs a value"},
                 {{"--bands", "thirds"}, "--bands: unknown band preset"},
                 {{"--bands="}, "--bands: the band list is empty"},
                 {{"--seconds", "soon"}, "--seconds: not a number"},
                 {{"--seconds", "0"}, "--seconds: must be above 0"},
                 {{"--seconds", "31536000.5"}, "--seconds: at most a year (31536000)"},
                 {{"--seconds", "9200000000"}, "--seconds: at most a year"},
                 {{"--gate", "-200.5"}, "--gate: out of range (-200 to 0 dB)"},
                 {{"--device="}, "--device: empty"},
                 {{"--plain=yes"}, "--plain takes no value"},
                 {{"--colour"}, "unknown option: --colour"},
                 {{"loud"}, "unexpected argument: 'loud'"}};
    for (const auto& c : cases) {
        // Fresh for each case, so that neither a value nor a message left by one case can satisfy
        // the next.
        Options options;
        std::string error;
        EXPECT_FALSE(Parse(c.args, options, error)) << c.args[0];
        // Looks for a part of the message, so a case may give just its beginning; one case for
        // each range spells out the limits.
        EXPECT_NE(error.find(c.why), std::string::npos) << c.args[0] << ": " << error;
    }
}




TEST(Plain, FirstLineNamesTheBarsThenLevelsClampToTwoDecimals) {
    // Labels lose the fraction below 1000 (31.5 becomes 31) but keep it in thousands (3150 becomes
    // 3.15k).
    EXPECT_EQ(meter::PlainHeader({31.5, 1000, 3150}), "# 31 1k 3.15k\n");
    // One value for each rule: below 0, in range, above 1, rounding down to 0.00, rounding up to
    // 1.00, and not a number, which prints as 0.00.
    const double levels[] = {-0.2, 0.5, 1.3, 0.004, 0.996, std::numeric_limits<double>::quiet_NaN()};
    // Text already in the string must survive, which shows that the line is appended.
    std::string line = "x ";
    meter::AppendPlainLine(levels, 6, line);
    EXPECT_EQ(line, "x 0.00 0.50 1.00 0.00 1.00 0.00\n");
}

TEST(BarView, BarsRiseInEighthsAboveTheirLabels) {
    meter::BarView view({31.5, 1000, 8000});
    // 15 columns: three slots of 5, bars 4 wide; 7 rows: status, 5 bar rows, labels.
    // 0.3 of 5 rows is 12 eighths: one full cell and a half one.
    const double levels[] = {1.0, 0.3, -0.5};
    const std::string& screen = view.Render(levels, nullptr, {15, 7}, "status");
    // The third level, -0.5, draws nothing, and VisibleRows trims the blanks it leaves, so its
    // slot is absent from the expected bar rows.
    const std::vector<std::string> rows = VisibleRows(screen);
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

TEST(BarView, RoundsALevelBetweenEighthsToTheNearestEighth) {
    meter::BarView view({31.5, 1000, 8000});
    // 5 bar rows are 40 eighths: 0.99 is 39.6 of them (a full bar), 0.29 is 11.6 (a
    // full cell and a half one), 0.015 is 0.6 (one eighth).
    const double levels[] = {0.99, 0.29, 0.015};
    // Cutting the fractions off would give 39, 11 and 0 eighths: a notch in the top cell of the
    // first bar, a shorter second bar and no third bar.
    const std::vector<std::string> rows = VisibleRows(view.Render(levels, nullptr, {15, 7}, "status"));
    const std::vector<std::string> expected = {
        "status",          //
        "\u2588\u2588\u2588\u2588",
        "\u2588\u2588\u2588\u2588",
        "\u2588\u2588\u2588\u2588",
        "\u2588\u2588\u2588\u2588 \u2584\u2584\u2584\u2584",
        "\u2588\u2588\u2588\u2588 \u2588\u2588\u2588\u2588 \u2581\u2581\u2581\u2581",
        " 31   1k   8k"};
    EXPECT_EQ(rows, expected);
}

TEST(BarView, StaggersLabelsThatDoNotFitSideBySide) {
    const std::vector<double> bands = tools::ThirdOctaveBands();
    meter::BarView view(bands);
    const std::vector<double> levels(bands.size(), 0.5);
    // 80 columns for 30 bands: slots of 2, so the labels take three rows.
    const std::vector<std::string> rows = VisibleRows(view.Render(levels.data(), nullptr, {80, 20}, "status"));
    // One status row, 16 bar rows and 3 label rows, which are therefore rows 17 to 19. The check
    // must end the test, because the loop indexes those rows.
    ASSERT_EQ(rows.size(), 20u);
    for (int row = 0; row < 3; ++row) {
        std::vector<std::string> wanted;
        // Each label row takes every third band, starting at its own number: row 0 has bands 0, 3,
        // 6 and so on. That gives a label three slots, 6 columns, instead of 2.
        for (std::size_t band = row; band < bands.size(); band += 3) wanted.push_back(tools::BandLabel(bands[band]));
        EXPECT_EQ(Words(rows[17 + row]), wanted) << "label row " << row;
    }
}

TEST(BarView, DrawsAtMostAThousandColumnsAndFiveHundredRowsWhateverTheTerminalSays) {
    meter::BarView view(tools::OctaveBands());
    const std::vector<double> full(10, 1.0);
    const struct {
        meter::TerminalSize size;
        int rows;
    } cases[] = {{{1000, 500}, 500}, {{1001, 501}, 500}, {{65535, 65535}, 500}, {{65535, 24}, 24}};
    // The cases are the limit itself, one past it, the largest 16-bit size, and a huge width with
    // an ordinary height, which shows that the two limits act separately.
    for (const auto& c : cases) {
        const std::vector<std::string> rows = VisibleRows(view.Render(full.data(), nullptr, c.size, "status"));
        int widest = 0;
        // Measured in characters, because a block takes three bytes and the byte length would be
        // far above the column count.
        for (const std::string& row : rows) widest = std::max(widest, Utf8Length(row));
        EXPECT_EQ(static_cast<int>(rows.size()), c.rows) << c.size.columns << "x" << c.size.rows;
        // Ten full bars of 100 columns each, less the blank after the last.
        EXPECT_EQ(widest, 999) << c.size.columns << "x" << c.size.rows;
    }
}

TEST(BarView, CutsTheStatusLineToTheWidthAndSaysWhichBandsFit) {
    meter::BarView five({100, 200, 400, 800, 1600});
    const double quiet[] = {0, 0, 0, 0, 0};
    EXPECT_EQ(VisibleRows(five.Render(quiet, nullptr, {40, 5}, "M\u00f6nitor of Test_Sink"))[0], "M\u00f6nitor of Test_Sink");
    // Cut by characters, not bytes: the two-byte \u00f6 counts as one.
    EXPECT_EQ(VisibleRows(five.Render(quiet, nullptr, {12, 5}, "M\u00f6nitor of Test_Sink"))[0], "M\u00f6nitor of T");

    const std::vector<double> bands = tools::ThirdOctaveBands();
    meter::BarView thirty(bands);
    const std::vector<double> levels(bands.size(), 1.0);
    const std::vector<std::string> rows = VisibleRows(thirty.Render(levels.data(), nullptr, {25, 10}, "dev"));
    // The note takes 20 columns after the 3 of the name and two blanks, so the line fills the 25
    // columns exactly and nothing is cut.
    EXPECT_EQ(rows[0], "dev  (25 of 30 bands fit)");
    // One column per band: the 25 bars that fit stand side by side without gaps.
    EXPECT_EQ(Utf8Length(rows[1]), 25);
}

TEST(BarView, DrawsEachCapInTheCellOfItsPeakAboveTheBar) {
    meter::BarView view({100, 1000, 8000});
    // 5 bar rows: a cap at 0.7 (28 eighths) sits in the fourth cell from the bottom;
    // a cap the bar reaches, or one at 0, is not drawn.
    const double levels[] = {0.2, 0.8, 0.0};
    const double caps[] = {0.7, 0.8, 0.0};
    const std::vector<std::string> rows = VisibleRows(view.Render(levels, caps, {15, 7}, "s"));
    ASSERT_EQ(rows.size(), 7u);
    // Rows count from the top, so the fourth of five cells from the bottom is row 2. The length is
    // in bytes: four cap characters of three bytes each.
    EXPECT_EQ(rows[2].substr(0, 4 * 3), "\u2594\u2594\u2594\u2594");
    // In row 2 the search starts at byte 12, past the first bar's cap; elsewhere it covers the
    // whole row. A cap drawn for the second or third bar would be found.
    for (int row = 1; row <= 5; ++row)
        EXPECT_EQ(rows[row].find("\u2594", row == 2 ? 12 : 0), std::string::npos) << row;
}

TEST(PeakCaps, RiseWithTheBarHoldThenFallSlowlyToIt) {
    // With a single bar, the address of `height` serves as the whole array of levels.
    meter::PeakCaps caps(1);
    double height = 0.9;
    caps.Update(&height, 0.01);
    // The cap took the full height in a step of 0.01 seconds: the rise is immediate, and only the
    // fall is slowed.
    EXPECT_EQ(caps.Caps()[0], 0.9);
    height = 0.1;
    // The step is exactly as long as the hold, so the end of the hold still belongs to it.
    caps.Update(&height, meter::PeakCaps::kHoldSeconds);  // within the hold
    EXPECT_EQ(caps.Caps()[0], 0.9);
    // The step before used up the hold, so all of this 0.2 seconds counts as falling.
    caps.Update(&height, 0.2);
    EXPECT_NEAR(caps.Caps()[0], 0.9 - 0.2 * meter::PeakCaps::kFallPerSecond, 1e-9);
    // Ten more seconds, enough to bring the cap down to the bar. The exact comparison after it
    // needs the cap to take the bar's own value, not a remainder of repeated subtraction.
    for (int i = 0; i < 100; ++i) caps.Update(&height, 0.1);
    EXPECT_EQ(caps.Caps()[0], 0.1);  // never below the bar
}

}  // namespace


