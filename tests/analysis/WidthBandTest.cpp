// Bands given a width: their -3 dB edges, their 0 dB reference and their skirts,
// measured by running sines through the bank; the narrow design kept for a width of
// 0; low bands at high rates, where the narrow design's arithmetic gives way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "BandBits.h"
#include "Signals.h"
#include "analysis/OctaveBank.h"

namespace halvane {
namespace {

constexpr double kFullScale = 32767.0;

// Samples for the slowest part of a band (its blocker or its poles) to fall by e.
double TimeConstant(const BandFilter& b) {
    const double r = std::sqrt(-b.a2);
    const double c = std::fabs(b.a1 / (2.0 * r));
    const double largest = c <= 1.0 ? r : r * (c + std::sqrt(c * c - 1.0));
    return std::max(1.0 / (1.0 - largest), 1.0 / (1.0 - b.lowpassCoef));
}

// A fresh one-band bank at `rate`; `width` < 0 designs it without a width array.
struct OneBand {
    OneBand(double centre, double width, double sampleRate) : rate(sampleRate) {
        if (width < 0.0) bank.Init(&centre, sampleRate, 1);
        else bank.Init(&centre, sampleRate, 1, &width);
    }
    const BandFilter& band() const { return bank.Bands()[0]; }

    // The reading of a full-scale sine of `tone` Hz in dB of the band's reference:
    // the power averaged, sample by sample, over whole cycles of the tone (at least 10
    // and 30 ms) once the band has settled.
    double SteadyDb(double tone) {
        const int settle = static_cast<int>(std::max(20.0 * TimeConstant(band()), 0.05 * rate));
        const double cycles = std::ceil(std::max(10.0, 0.03 * tone));
        const int window = static_cast<int>(std::lround(cycles * rate / tone));
        const std::vector<int16_t> sine = test::Sine(tone, rate, settle + window, 0, kFullScale);
        double power = 0.0;
        bank.Process(sine.data(), settle, &power);
        double sum = 0.0;
        for (int n = settle; n < settle + window; ++n) {
            bank.Process(&sine[static_cast<size_t>(n)], 1, &power);
            sum += power;
        }
        return 10.0 * std::log10(sum / window) - bank.FullScaleDb(0);
    }

    OctaveBank bank;
    double rate;
};

std::string Name(double rate, double centre, double width) {
    return std::to_string(centre) + " Hz, " + std::to_string(width) + " octave at " + std::to_string(rate) + " Hz";
}

TEST(WidthBand, EdgesLieThreeDecibelsDownAndTheCentreReadsZero) {
    struct Case {
        double rate;
        double centre;
        double width;
        double designed;  // the width after narrowing; 0: as given
    };
    const double third = 1.0 / 3.0;
    const Case cases[] = {
        {44100, 63, 1, 0},       {44100, 250, 1, 0},    {44100, 1000, third, 0}, {44100, 1000, 2, 0},
        {44100, 4000, 0.5, 0},   {44100, 8000, 2, 0},   {44100, 16000, 0.5, 0},  {48000, 250, 0.02, 0},
        {8000, 1000, 2, 0},      {96000, 31.5, 1.5, 0}, {192000, 20, 1, 0},      {384000, 25, 0.074, 0},
        {384000, 20, 2, 0},      {384000, 16000, third, 0},
        // The upper edge would pass 0.45 of the rate: narrowed until it lies there.
        {44100, 19000, 1, 2.0 * std::log2(0.45 * 44100 / 19000)},
        {48000, 12000, 2, 2.0 * std::log2(0.45 * 48000 / 12000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.rate, c.centre, c.width));
        OneBand probe(c.centre, c.width, c.rate);
        const double width = probe.band().width;
        EXPECT_NEAR(width, c.designed ? c.designed : c.width, 1e-12);
        EXPECT_NEAR(probe.SteadyDb(c.centre), 0.0, 0.25);
        EXPECT_NEAR(OneBand(c.centre, c.width, c.rate).SteadyDb(c.centre * std::exp2(-width / 2)), -3.0, 0.5);
        EXPECT_NEAR(OneBand(c.centre, c.width, c.rate).SteadyDb(c.centre * std::exp2(width / 2)), -3.0, 0.5);
        // Well outside its edges the band hears less than at them.
        EXPECT_LT(OneBand(c.centre, c.width, c.rate).SteadyDb(c.centre * std::exp2(-width)), -4.0);
    }
}

TEST(WidthBand, SkirtsFallOnBothSides) {
    struct Case {
        double rate;
        double centre;
        double width;
        double octaves;  // the sines this far below and above the centre
        double down;     // read at least this many dB down
    };
    const double third = 1.0 / 3.0;
    const Case cases[] = {
        {44100, 63, 1, 2, 25},      {44100, 250, 1, 2, 25},      {48000, 1000, 1, 2, 25},
        {44100, 1000, third, 1, 28}, {44100, 4000, third, 1, 28}, {192000, 100, third, 1, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.rate, c.centre, c.width));
        for (const double side : {-1.0, 1.0}) {
            const double tone = c.centre * std::exp2(side * c.octaves);
            EXPECT_LT(OneBand(c.centre, c.width, c.rate).SteadyDb(tone), -c.down) << tone << " Hz";
        }
    }
}

TEST(WidthBand, WidthZeroAndCentresWithoutRoomAreTheNarrowDesignBitForBit) {
    // 19800 Hz at 44100 Hz has less than 0.02 octave below 0.45 of the rate; 0 Hz has
    // no octaves around it; 30000 Hz is designed at half the rate.
    const std::vector<double> centres = {0.0, 31.5, 1000.0, 19800.0, 22050.0, 30000.0};
    const std::vector<double> zeros(centres.size(), 0.0);
    const std::vector<double> wide(centres.size(), 1.0);
    OctaveBank narrow, zero, noRoom;
    narrow.Init(centres.data(), 44100.0, static_cast<int>(centres.size()));
    zero.Init(centres.data(), 44100.0, static_cast<int>(centres.size()), zeros.data());
    noRoom.Init(centres.data(), 44100.0, static_cast<int>(centres.size()), wide.data());
    EXPECT_TRUE(test::SameBands(narrow, zero));
    for (int i : {0, 3, 4, 5}) {
        SCOPED_TRACE(centres[static_cast<size_t>(i)]);
        EXPECT_TRUE(test::SameBits(narrow.Bands()[i], noRoom.Bands()[i]));
        EXPECT_EQ(noRoom.Bands()[i].width, 0.0);
    }
    EXPECT_EQ(noRoom.Bands()[1].width, 1.0);

    // And they run alike: the same powers after the same block.
    const std::vector<int16_t> sine = test::Sine(1000.0, 44100.0, 4000);
    std::vector<double> a(centres.size()), b(centres.size());
    narrow.Process(sine.data(), 4000, a.data());
    zero.Process(sine.data(), 4000, b.data());
    EXPECT_TRUE(test::SameBits(a.data(), b.data(), a.size() * sizeof(double)));
    EXPECT_TRUE(test::SameBands(narrow, zero));
}

// At high rates the narrow design loses its precision below about 1.1e-4 of the rate;
// a band given a width is designed by its width at every rate.
TEST(WidthBand, LowBandsAtHighRatesKeepTheirWidth) {
    const double narrowWidth = 0.074;
    for (const double rate : {192000.0, 384000.0}) {
        SCOPED_TRACE(rate);
        EXPECT_LT(OneBand(20.0, narrowWidth, rate).SteadyDb(100.0), -40.0);
        EXPECT_NEAR(OneBand(25.0, narrowWidth, rate).SteadyDb(25.0), 0.0, 0.25);
        EXPECT_NEAR(OneBand(20.0, narrowWidth, rate).SteadyDb(20.0 * std::exp2(narrowWidth / 2)), -3.0, 0.5);
    }
    // What the header says HlvStart's narrow design does there: the 20 Hz band falls
    // back to a radius of 0.99 and hears a 100 Hz tone at about full level.
    OneBand fallback(20.0, -1.0, 384000.0);
    EXPECT_EQ(fallback.band().a2, -(0.99 * 0.99));
    EXPECT_NEAR(fallback.SteadyDb(100.0), 0.5, 1.0);
}

}  // namespace
}  // namespace halvane
