// The tools' shared layer: band layouts and labels, device choice, the bars' bands, the
// gain control, attack and decay, beats and what a frame makes of them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Bands.h"
#include "BarBands.h"
#include "BarLevels.h"
#include "BeatDetector.h"
#include "DeviceChoice.h"
#include "Scale.h"

namespace {

// Below 1 kHz the fraction is cut off, not rounded: 999.9 must not read as 1000. Above it, up to
// two decimals remain and trailing zeros go, so 1600 is 1.6k and 20000 is 20k.
TEST(BandLabel, WholeHertzBelowOneKilohertzAndKilohertzAbove) {
    const struct {
        double hz;
        const char* label;
    } cases[] = {{25, "25"},      {31.5, "31"},     {63, "63"},      {125, "125"},     {999.9, "999"},
                 {1000, "1k"},    {1250, "1.25k"},  {1600, "1.6k"},  {3150, "3.15k"},  {12500, "12.5k"},
                 {16000, "16k"},  {20000, "20k"}};
    for (const auto& c : cases) EXPECT_EQ(tools::BandLabel(c.hz), c.label) << c.hz;
}

// The ends are compared exactly because the presets are literal tables. Only the steps between
// them need a tolerance.
TEST(Bands, PresetsSpanTheirRangesInEvenSteps) {
    const struct {
        std::vector<double> bands;
        std::size_t count;
        double first, last, step;
    } presets[] = {{tools::OctaveBands(), 10, 31.5, 16000, 2.0},
                   {tools::ThirdOctaveBands(), 30, 25, 20000, std::cbrt(2.0)}};
    for (const auto& p : presets) {
        ASSERT_EQ(p.bands.size(), p.count);
        EXPECT_EQ(p.bands.front(), p.first);
        EXPECT_EQ(p.bands.back(), p.last);
        // Nominal centres are rounded, so each step is within a few per cent of the ideal.
        for (std::size_t i = 1; i < p.bands.size(); ++i) {
            // From 63 to 125 Hz the ratio is 1.984 against 2, and from 100 to 125 Hz it is 1.25
            // against about 1.26. The 5 per cent allowance is relative to the step, so it suits
            // both presets.
            EXPECT_NEAR(p.bands[i] / p.bands[i - 1], p.step, 0.05 * p.step) << p.bands[i];
        }
    }
}

TEST(Bands, ParsesPresetsAndLists) {
    std::vector<tools::Bar> bars;
    std::string error;
    ASSERT_TRUE(tools::ParseBands("third", bars, error));
    EXPECT_EQ(tools::Centres(bars), tools::ThirdOctaveBands());
    // Index 16 is the 1000 Hz band. A third of an octave reaches a sixth to either side, from
    // about 891 to 1122 Hz.
    EXPECT_NEAR(bars[16].low, 1000 / std::exp2(1.0 / 6), 1e-9);
    EXPECT_NEAR(bars[16].high, 1000 * std::exp2(1.0 / 6), 1e-9);
    ASSERT_TRUE(tools::ParseBands("63,250.5,1e3", bars, error));
    EXPECT_EQ(tools::Centres(bars), (std::vector<double>{63, 250.5, 1000}));
    // Bands from a list have no width, so both edges equal the centre exactly.
    EXPECT_EQ(bars[1].low, 250.5);
    EXPECT_EQ(bars[1].high, 250.5);
    ASSERT_TRUE(tools::ParseBands("wled", bars, error));
    EXPECT_EQ(bars.size(), 16u);
}

// The text decides which error appears. "octaves" has no comma and starts with a letter, so it is
// reported as a preset, while "60,abc" is a list with a bad entry. " 60" counts as a list but
// fails on its blank, and "1e999" has only allowed characters but overflows a double.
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
        // A bar with centre 2 is put in first, so that the last check can tell that a failed parse
        // leaves the caller's bars alone.
        std::vector<tools::Bar> bars{{1, 2, 3}};
        std::string error;
        EXPECT_FALSE(tools::ParseBands(c.text, bars, error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(tools::Centres(bars), std::vector<double>{2}) << c.text;
    }
}

// Digits choose by index and other text by a match anywhere in the name. "MONITOR OF" fits both
// index 1 and index 2, and the first one wins. "default" gives -1 instead of a listed device.
TEST(DeviceChoice, PicksByIndexOrCaseInsensitivePartOfTheDescription) {
    const std::vector<std::string> names = {"Silence", "Monitor of Test_Sink", "Monitor of Other"};
    const struct {
        const char* wanted;
        int index;
    } cases[] = {{"default", -1}, {"0", 0}, {"2", 2}, {"silence", 0}, {"MONITOR OF", 1}, {"other", 2}, {"_sink", 1}};
    for (const auto& c : cases) {
        // 99 is an answer no case expects, so an index left unset shows up.
        int index = 99;
        std::string error;
        EXPECT_TRUE(tools::ChooseDevice(names, c.wanted, index, error)) << c.wanted;
        EXPECT_EQ(index, c.index) << c.wanted;
    }
}

// An empty wish leaves the choice to the names. A "Loopback:" device is preferred to a "Monitor
// of" one even when it comes later, as in the third case; among equals the first is taken. With
// neither, the result is -1 and still counts as success.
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
    for (const auto& c : cases) {
        int index = 99;
        std::string error;
        EXPECT_TRUE(tools::ChooseDevice(c.names, "", index, error));
        EXPECT_EQ(index, c.index) << (c.names.empty() ? "(no devices)" : c.names[0]);
    }
    EXPECT_EQ(tools::DefaultDevice({"Microphone", "Monitor of Loopback: X"}), 1);
}

TEST(DeviceChoice, KindsComeFromTheOrderTheLibraryListsIn) {
    const std::vector<std::string> names = {"Monitor of HDMI_Output", "Monitor of Speakers", "USB_Microphone",
                                            "Webcam", "Loopback: Speakers", "Loopback: Headphones",
                                            "Application: Firefox"};
    const std::vector<std::string> kinds = tools::DeviceKinds(names);
#ifdef _WIN32
    const char* firstInput = "an input";
#else
    const char* firstInput = "the default input";
#endif
    EXPECT_EQ(kinds, (std::vector<std::string>{"the default output's monitor", "another output's monitor", firstInput,
                                               "an input", "the default output's loopback",
                                               "another output's loopback", "an application"}));
    EXPECT_TRUE(tools::DeviceKinds({}).empty());
}

// An index past the end is an error and does not fall back to another device. "99999999999" does
// not fit a 32-bit int and is treated as text to look for, hence "matches" in its message. The two
// counts check "1 device" against "2 devices".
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
    for (const auto& c : cases) {
        int index = 99;
        std::string error;
        EXPECT_FALSE(tools::ChooseDevice(c.names, c.wanted, index, error)) << c.wanted;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.wanted << ": " << error;
        // On failure the caller's index must stay as it was.
        EXPECT_EQ(index, 99) << c.wanted;
    }
}

// --app: only the application entries, by a part of the name after the prefix, any case.
TEST(DeviceChoice, AnApplicationIsFoundByPartOfItsNameAmongTheApplicationsOnly) {
    const std::vector<std::string> names = {"Monitor of Test_Sink", "Application monitor", "Application: Firefox",
                                            "Application: Music Player", "Application: player-2"};
    const struct {
        const char* part;
        int index;
    } cases[] = {{"firefox", 2}, {"PLAYER", 3}, {"er-2", 4}, {"monitor", -1}, {"Application", -1}, {"vlc", -1}};
    for (const auto& c : cases) EXPECT_EQ(tools::ApplicationDevice(names, c.part), c.index) << c.part;
    EXPECT_TRUE(tools::IsApplication("Application: Firefox"));
    EXPECT_FALSE(tools::IsApplication("Application monitor"));
}

TEST(BarBands, SpreadsAPresetBarAcrossItsWidthAndKeepsAListOneBandABar) {
    const tools::BarBands octave(tools::BarsAround({1000, 16000}, 1.0), tools::BarAnalysis::Narrow, 44100);
    ASSERT_EQ(octave.BarCount(), 2);
    const std::vector<double>& hz = octave.Analysed();
    // Evenly spaced in octaves, one on the bar's centre, never reaching half the rate:
    // the 16k bar's top band is left out.
    ASSERT_EQ(hz.size(), 29u);
    // The octave is cut into fifteen equal slices with a band in the middle of each, from 0.467
    // octaves below the centre to 0.467 above. An odd count puts one band, number 7, on the centre
    // itself.
    for (int k = 0; k < 15; ++k) EXPECT_NEAR(std::log2(hz[k] / 1000), (k + 0.5) / 15 - 0.5, 1e-12) << k;
    EXPECT_EQ(hz[7], 1000);
    // For the 16 kHz bar the top band would fall at about 22110 Hz, just over the limit of 22050,
    // while the one below it, at about 21112 Hz, fits. That makes 15 + 14 = 29.
    EXPECT_LT(hz.back(), 22050);
    // A third of the octave's fifteen bands.
    EXPECT_EQ(tools::BandsPerBar(1.0 / 3.0), 5);

    // Above half the rate nothing is left of a bar but its centre.
    const tools::BarBands high(tools::BarsAround({16000}, 1.0), tools::BarAnalysis::Narrow, 8000);
    // Half the rate is 4000 Hz here. The centre stays in the list although it lies above that, so
    // the bar still has a band to read from.
    EXPECT_EQ(high.Analysed(), std::vector<double>({16000}));
    const tools::BarBands list(tools::BarsAround({63, 250}, 0.0), tools::BarAnalysis::Narrow, 44100);
    EXPECT_EQ(list.Analysed(), std::vector<double>({63, 250}));
    EXPECT_EQ(list.Widths(), std::vector<double>({0, 0}));
    EXPECT_FALSE(list.AnyWide());
}

// Here each bar is a single band at its centre, widened by a factor of 1.2. The first bar, 43 to
// 86 Hz, is exactly one octave wide and so gets 1.2.
TEST(BarBands, AnalysesABarAsOneBandOfItsWidthWhereWideBandsServe) {
    tools::BarBands wled(tools::WledBars(), tools::BarAnalysis::Wide, 44100);
    ASSERT_EQ(wled.Analysed().size(), 16u);
    EXPECT_NEAR(wled.Analysed()[0], std::sqrt(43.0 * 86.0), 1e-9);
    EXPECT_NEAR(wled.Widths()[0], 1.2, 1e-12);  // a little wider than the bar
    EXPECT_NEAR(wled.Widths()[15], 1.2 * std::log2(9259.0 / 7106.0), 1e-12);
    // The added band goes after the bars' sixteen, so their indexes do not move, and the index
    // returned is where to find its results.
    EXPECT_EQ(wled.AddBand(63, 1.2), 16);
    EXPECT_EQ(wled.Widths().back(), 1.2);
    EXPECT_EQ(wled.BarCount(), 16);  // a band of its own is no bar
}

TEST(BarBands, CombinesLevelsByTheLargestAndDecibelsByPowerSum) {
    // Three bands a bar: bars a tenth of an octave wide.
    const tools::BarBands bars(tools::BarsAround({100, 1000}, 0.1), tools::BarAnalysis::Narrow, 44100);
    ASSERT_EQ(bars.Analysed().size(), 6u);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first three entries belong to the first bar and the last three to the second. The NaN
    // must be passed over: the first bar's largest level is 0.25.
    const double levels[] = {nan, 0.25, 0.125, 0.5, 0.75, 0.0};
    // -3.0103 dB is half of full power, so the first two bands together come to 0 dB. The -200 dB
    // entries add nothing that can be measured.
    const double decibels[] = {-3.0103, -3.0103, -200, -200, -200, -200};
    double barLevels[2], barDecibels[2];
    bars.Combine(levels, decibels, barLevels, barDecibels);
    EXPECT_EQ(barLevels[0], 0.25);
    EXPECT_EQ(barLevels[1], 0.75);
    EXPECT_EQ(barDecibels[1], -200);  // silence stays at the floor
    // Powers add: two halves of full scale read as one full-scale band alone.
    const double whole[] = {0.0, -200, -200, -200, -200, -200};
    double wholeDecibels[2];
    bars.Combine(levels, whole, barLevels, wholeDecibels);
    // The tolerance covers the rounding of -3.0103. Both sums get the same scaling, so it cancels
    // out of the comparison.
    EXPECT_NEAR(barDecibels[0], wholeDecibels[0], 1e-4);
    EXPECT_LT(wholeDecibels[0], 0.0);  // the bar's sum is scaled for its bands' overlap
}

// Repeats the table from Bands.cpp on purpose, so that a changed edge there fails here. Seventeen
// edges bound sixteen bars, and each bar's high edge is the next one's low.
TEST(Bands, WledLayoutIsWledsSixteenChannelsEdgeToEdge) {
    const std::vector<tools::Bar> bars = tools::WledBars();
    const double edges[] = {43,   86,   129,  216,  301,  430,  560,  818,  1120,
                            1421, 1895, 2412, 3015, 3704, 4479, 7106, 9259};
    ASSERT_EQ(bars.size(), 16u);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        EXPECT_EQ(bars[i].low, edges[i]) << i;
        EXPECT_EQ(bars[i].high, edges[i + 1]) << i;
        EXPECT_NEAR(bars[i].centre, std::sqrt(edges[i] * edges[i + 1]), 1e-9) << i;
    }
}

// About 3.4 ms, or 294 frames a second.
constexpr double kFrameSeconds = 150.0 / 44100;

// The height of a steady tone's bar, `seconds` after its level became `decibels`.
double HeightAfter(tools::GainControl& gain, double decibels, double seconds) {
    // The gain control keeps its scale between calls, so a second call on the same object carries
    // on from where the first one left it. The tests below rely on that to change the level
    // midway.
    for (double t = 0; t < seconds; t += kFrameSeconds) gain.Update(decibels, kFrameSeconds);
    return gain.Height(decibels);
}

// The bar must return to nearly the height it had before the level changed, whichever way the step
// goes. The same gain object has to see both levels, as a new one would have nothing to recover
// from.
TEST(GainControl, SettlesWithinASecondAndAHalfAfterASteps24DecibelsEitherWay) {
    const struct {
        double before, after;
    } steps[] = {{-12, -36}, {-36, -12}, {-6, -30}, {-40, -16}};
    for (const auto& step : steps) {
        tools::GainControl gain;
        const double settled = HeightAfter(gain, step.before, 3.0);
        EXPECT_GE(settled, 0.8) << step.before;
        const double after = HeightAfter(gain, step.after, 1.5);
        EXPECT_NEAR(after, settled, 0.15) << step.before << " to " << step.after;
    }
}

// The top of the scale after a step of 24 dB, timed in decibels against where a tone
// that stays at the new level puts it: a louder tone raises it within tens of
// milliseconds; after a quieter one it holds half a second, then falls to within half
// a decibel of that by 1.5 s after the step.
TEST(GainControl, TheTopRisesAtOnceAndFallsWithinASecondAfterItsHold) {
    const struct {
        const char* name;
        double before, after;
        double seconds;  // after the step
        double within;   // dB of the top that the new level settles at
        bool held;       // the top is still where the level before put it
    } cases[] = {
        {"up, 0.15 s later", -36, -12, 0.15, 0.5, false},
        {"down, within the hold", -12, -36, 0.45, 0.0, true},
        {"down, 1.5 s later", -12, -36, 1.5, 0.5, false},
        {"down from near the top, 1.5 s later", -3, -27, 1.5, 0.5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tools::GainControl settledBefore;
        HeightAfter(settledBefore, c.before, 5.0);
        tools::GainControl settledAfter;
        HeightAfter(settledAfter, c.after, 5.0);
        tools::GainControl gain;
        HeightAfter(gain, c.before, 5.0);
        HeightAfter(gain, c.after, c.seconds);
        if (c.held) {
            EXPECT_EQ(gain.Top(), settledBefore.Top());
        } else {
            EXPECT_NEAR(gain.Top(), settledAfter.Top(), c.within);
        }
    }
}

TEST(GainControl, LoudAndQuietToneDrawTheSamePeakAndItsFarNeighboursStayLow) {
    for (const double tone : {-6.0, -36.0}) {
        tools::GainControl gain;
        const double peak = HeightAfter(gain, tone, 2.0);
        EXPECT_GE(peak, 0.8) << tone;
        // A band 40 dB down (a bar two octaves away) is near the bottom.
        EXPECT_LE(gain.Height(tone - 40), 0.2) << tone;
        EXPECT_EQ(gain.Height(tone - 40), 0.0) << tone;
    }
}

// The four quiet inputs last 15 seconds each. They include -71, only one decibel below the gate,
// and NaN.
TEST(GainControl, SilenceBelowTheGateReadsZeroAndLeavesTheScaleAlone) {
    tools::GainControl gain(-70);
    const double before = HeightAfter(gain, -20, 2.0);
    const double top = gain.Top();
    // A minute of dither and near-silence: no creep of the scale towards it.
    for (const double quiet : {-95.0, -71.0, -200.0, std::numeric_limits<double>::quiet_NaN()}) {
        HeightAfter(gain, quiet, 15.0);
        EXPECT_EQ(gain.Height(quiet), 0.0) << quiet;
    }
    // Compared exactly: a frame below the gate may not move the scale even slightly, or a long
    // silence would add up to a visible shift.
    EXPECT_EQ(gain.Top(), top);
    EXPECT_EQ(gain.Height(-20), before);
    // Sound just above the gate never spans the scale down into it.
    tools::GainControl fresh(-70);
    // -65 is only five decibels above the gate, so a scale that simply hung its full span below
    // the tone would reach under -70.
    HeightAfter(fresh, -65, 3.0);
    EXPECT_GE(fresh.Top() - tools::GainControl::kSpanDecibels, -70);
}

TEST(GainControl, TheUsersGainRaisesTheBars) {
    tools::GainControl gain;
    const double settled = HeightAfter(gain, -20, 2.0);
    gain.Nudge(-2 * tools::GainControl::kStepDecibels);
    EXPECT_NEAR(gain.Height(-20), settled - 6.0 / tools::GainControl::kSpanDecibels, 1e-9);
    gain.Nudge(4 * tools::GainControl::kStepDecibels);
    EXPECT_EQ(gain.Height(-20), 1.0);
    EXPECT_EQ(gain.UserGain(), 6.0);

    // Within 60 dB either way, however often + or - is pressed.
    for (int i = 0; i < 100; ++i) gain.Nudge(tools::GainControl::kStepDecibels);
    EXPECT_EQ(gain.UserGain(), 60.0);
    gain.Nudge(-tools::GainControl::kStepDecibels);
    EXPECT_EQ(gain.UserGain(), 57.0);
    for (int i = 0; i < 100; ++i) gain.Nudge(-tools::GainControl::kStepDecibels);
    EXPECT_EQ(gain.UserGain(), -60.0);
}

TEST(Envelope, RisesAndFallsWithItsTimeConstantsAndReachesZero) {
    const tools::Envelope envelope;  // 25 ms up, 250 ms down
    double value = 0;
    // 25 steps of 1 ms are one rise constant, which brings the value to 1 - 1/e, about 0.632.
    for (int i = 0; i < 25; ++i) envelope.Step(value, 1.0, 0.001);
    EXPECT_NEAR(value, 1 - std::exp(-1.0), 0.01);
    // Twenty more rise constants bring the value to practically 1, so the fall starts from a known
    // height. One fall constant then leaves 1/e, about 0.368.
    for (int i = 0; i < 500; ++i) envelope.Step(value, 1.0, 0.001);
    for (int i = 0; i < 250; ++i) envelope.Step(value, 0.0, 0.001);
    EXPECT_NEAR(value, std::exp(-1.0), 0.01);
    // After nine fall constants in all, a pure exponential would still be at about 0.0001, so the
    // envelope has to drop the remainder to pass the exact check.
    for (int i = 0; i < 2000; ++i) envelope.Step(value, 0.0, 0.001);
    EXPECT_EQ(value, 0.0);  // exactly: a silent bar sends zeros
}

// Bass power of kicks over quiet noise, frame by frame: each kick rises within 20 ms to
// -10 dB and decays by 60 dB a second (a kick's body ringing for about 150 ms), over
// noise around -60 dB; then silence.
std::vector<double> KickFrames(const std::vector<double>& kicks, double seconds, double silenceFrom) {
    std::mt19937 random(7);
    std::normal_distribution<double> wobble(0.0, 2.0);
    std::vector<double> frames;
    for (double t = 0; t < seconds; t += kFrameSeconds) {
        double power = t < silenceFrom ? std::pow(10.0, (-60 + wobble(random)) / 10) : 0.0;
        for (const double kick : kicks) {
            if (t < kick) continue;
            const double age = t - kick;
            const double level = age < 0.02 ? -10 - 30 * (1 - age / 0.02) : -10 - 60 * (age - 0.02);
            power += std::pow(10.0, level / 10);
        }
        frames.push_back(10 * std::log10(power > 0 ? power : 1e-30));
    }
    return frames;
}

std::vector<double> BeatTimes(const std::vector<double>& frames) {
    tools::BeatDetector detector;
    std::vector<double> beats;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (detector.Update(frames[i], kFrameSeconds)) beats.push_back(static_cast<double>(i) * kFrameSeconds);
    return beats;
}

TEST(BeatDetector, MarksEachKickOnceAndNothingInNoiseOrSilence) {
    // As close as 0.3 s apart, and far apart.
    const std::vector<double> kicks = {0.5, 0.9, 1.55, 1.85, 2.6, 2.95, 3.7, 4.0, 4.45, 5.3};
    const std::vector<double> beats = BeatTimes(KickFrames(kicks, 8.0, 6.0));
    ASSERT_EQ(beats.size(), kicks.size());
    for (std::size_t i = 0; i < kicks.size(); ++i) {
        EXPECT_GE(beats[i], kicks[i]) << i;
        EXPECT_LT(beats[i], kicks[i] + 0.025) << i;
    }
}

TEST(BeatDetector, SteadySoundMakesAtMostOneBeatAtItsStart) {
    // A band's power in noise wanders as the bass band's does in pink noise played
    // through a server: exponentially distributed about its mean (the power of a complex
    // Gaussian), neighbouring frames' decibels correlated by about 0.5. A steady tone's
    // power swings a few dB with its own cycle.
    std::mt19937 random(11);
    std::normal_distribution<double> gauss(0.0, std::sqrt(0.5));
    const double keep = 0.7, fresh = std::sqrt(1 - keep * keep);
    for (const double level : {-40.0, -12.0, 0.0}) {
        std::vector<double> noise(static_cast<std::size_t>(6.0 / kFrameSeconds), -200.0), tone = noise;
        double re = gauss(random), im = gauss(random);
        for (std::size_t i = 100; i < noise.size(); ++i) {
            re = keep * re + fresh * gauss(random);
            im = keep * im + fresh * gauss(random);
            noise[i] = level + 10 * std::log10(re * re + im * im + 1e-30);
            tone[i] = level + 3 * std::sin(2 * 3.14159265 * 126 * static_cast<double>(i) * kFrameSeconds);
        }
        for (const auto& frames : {noise, tone}) {
            const std::vector<double> beats = BeatTimes(frames);
            ASSERT_LE(beats.size(), 1u) << level;
            if (!beats.empty()) {
                EXPECT_LT(beats[0], 100 * kFrameSeconds + 0.05) << level;
            }
        }
    }
}

TEST(BarLevels, SilenceSendsZerosAndTheLoudestBarNamesThePeakBetweenItsNeighbours) {
    tools::BarBands bands(tools::BarsAround({250, 500, 1000, 2000}, 0.0), tools::BarAnalysis::Narrow, 44100);
    tools::BarLevels bars(bands, tools::ScaleKind::Gain, -70, kFrameSeconds, -1);
    // On the Gain scale the heights follow the decibels: these levels stay zero, yet the loudest
    // bar rises above 0.8.
    const double levels[] = {0, 0, 0, 0};
    // Loudest at 1 kHz, its upper neighbour louder than its lower: the peak lies above 1 kHz.
    const double sound[] = {-60, -30, -10, -20};
    // 300 frames are about one second, enough for the scale and the rise to settle.
    for (int i = 0; i < 300; ++i) bars.Frame(levels, sound);
    EXPECT_EQ(bars.LoudestBar(), 2);
    EXPECT_GT(bars.MajorPeakHz(), 1000);
    // The square root of 2 times 1000, about 1414 Hz, is the midpoint in octaves towards the 2 kHz
    // bar. A peak beyond it would belong to that bar.
    EXPECT_LT(bars.MajorPeakHz(), std::sqrt(2.0) * 1000);
    EXPECT_GT(bars.Heights()[2], 0.8);
    EXPECT_EQ(bars.Heights()[0], 0.0);
    EXPECT_GT(bars.Volume(), 0.8);

    // All four are below the gate of -70, so the -90 is not named as the loudest bar although it
    // is the highest. The 1000 frames, about 3.4 s, give the bars time to fall to exactly zero.
    const double silence[] = {-95, -96, -200, -90};
    for (int i = 0; i < 1000; ++i) bars.Frame(levels, silence);
    EXPECT_EQ(bars.LoudestBar(), -1);
    EXPECT_EQ(bars.MajorPeakHz(), 0.0);
    for (const double height : bars.Heights()) EXPECT_EQ(height, 0.0);
    EXPECT_EQ(bars.Volume(), 0.0);
    EXPECT_EQ(bars.RawVolume(), 0.0);
}

}  // namespace
