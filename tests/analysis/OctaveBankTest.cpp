#include "analysis/OctaveBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "BandBits.h"
#include "FailingAllocation.h"
#include "PrintedValue.h"
#include "Signals.h"

namespace halvane {
namespace {

using test::SameBands;
using test::SameBits;
using test::Sine;

// Pole radius recovered from a2 = -r^2.
double Radius(const BandFilter& b) { return std::sqrt(-b.a2); }

void ExpectRunningStateZero(const BandFilter& b) {
    for (double v : {b.lowpassState, b.accum, b.stage1Out, b.stage1Prev1, b.stage1Prev2, b.stage2Out,
                     b.stage2Prev1, b.stage2Prev2, b.stage3Out, b.stage3Prev1, b.stage3Prev2, b.power})
        EXPECT_EQ(v, 0.0);
    EXPECT_EQ(b.accumCount, 0);
}

struct DesignCase {
    double rate, frequency;
    const char *w, *r, *a1, *a2, *stageGain, *inputGain, *lowpassCoef;
};

TEST(OctaveBankDesign, MatchesReferenceTable) {
    const DesignCase cases[] = {
        {44100, 1000, "0.02267574", "0.9928739", "1.965627", "-0.9857986", "0.002017143", "1.114324e-05",
         "0.9235653"},
        {8000, 1000, "0.125", "0.9593278", "1.356694", "-0.9203099", "0.05636155", "3.113565e-04",
         "0.6451195"},
        {44100, 11025, "0.25", "0.9045340", nullptr, "-0.8181818", "0.1818182", "1.004413e-03",
         "0.4161791"},
        {44100, 22050, "0.5", "0.5194939", "-1.038988", "-0.2698739", "0.2308862", "1.275478e-03",
         "0.1732051"},
    };
    for (const DesignCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.frequency) + " Hz at " + std::to_string(c.rate) + " Hz");
        OctaveBank bank;
        bank.Init(&c.frequency, c.rate, 1);
        ASSERT_EQ(bank.count, 1);
        const BandFilter& b = bank.Bands()[0];
        EXPECT_EQ(b.frequency, c.frequency);
        EXPECT_EQ(b.decimation, 1);
        EXPECT_PRINTED(b.normFrequency, c.w);
        EXPECT_PRINTED(Radius(b), c.r);
        if (c.a1) {
            EXPECT_PRINTED(b.a1, c.a1);
        } else {
            // cos(pi / 2) in double precision is about 6e-17, not 0.
            EXPECT_NE(b.a1, 0.0);
            EXPECT_LT(std::fabs(b.a1), 1e-15);
        }
        EXPECT_PRINTED(b.a2, c.a2);
        EXPECT_PRINTED(b.stageGain, c.stageGain);
        EXPECT_PRINTED(b.inputGain, c.inputGain);
        EXPECT_PRINTED(b.lowpassCoef, c.lowpassCoef);
        ExpectRunningStateZero(b);
    }
}

TEST(OctaveBankDesign, ZeroHzBandFallsBackToFixedRadius) {
    const double zero = 0.0;
    OctaveBank bank;
    bank.Init(&zero, 44100, 1);
    ASSERT_EQ(bank.count, 1);
    const BandFilter& b = bank.Bands()[0];
    EXPECT_EQ(b.normFrequency, 0.0);
    EXPECT_EQ(b.a1, 1.98);
    EXPECT_EQ(b.a2, -(0.99 * 0.99));
    EXPECT_PRINTED(b.a2, "-0.9801");
    EXPECT_EQ(b.lowpassCoef, 1.0);
    // Gain of a stage with r = 0.99 at w = 0: (1 - r)^2 in exact arithmetic.
    EXPECT_EQ(b.stageGain, std::sqrt((1.0 + 0.99 * 0.99 - 2.0 * 0.99) * (1.0 + 0.99 * 0.99 - 2.0 * 0.99)));

    // With C = 1 the blocker's output stays 0 and the whole input reaches the cascade.
    const auto block = Sine(50, 44100, 150);
    double power = -1;
    bank.Process(block.data(), 150, &power);
    EXPECT_EQ(bank.Bands()[0].lowpassState, 0.0);
    EXPECT_GT(power, 0.0);
}

TEST(OctaveBankDesign, BandAtOrAboveHalfTheRateIsDesignedAtHalfTheRate) {
    const double frequencies[] = {22050, 30000, 1e9, std::numeric_limits<double>::infinity()};
    OctaveBank bank;
    bank.Init(frequencies, 44100, 4);
    ASSERT_EQ(bank.count, 4);
    for (int i = 1; i < 4; ++i) {
        SCOPED_TRACE(frequencies[i]);
        BandFilter b = bank.Bands()[i];
        EXPECT_EQ(b.frequency, frequencies[i]);
        b.frequency = bank.Bands()[0].frequency;
        EXPECT_TRUE(SameBits(b, bank.Bands()[0]));
    }
}

struct PowerCase {
    double rate, band;
    std::vector<int16_t> block;
    const char* power;
};

TEST(OctaveBankProcess, SingleBlockPowersMatchReference) {
    const PowerCase cases[] = {
        {44100, 1000, Sine(1000, 44100, 150), "2.351357"},
        {8000, 1000, Sine(1000, 8000, 150), "313.3649"},
        {44100, 5000, Sine(5000, 44100, 150), "278.1724"},
        {44100, 1000, std::vector<int16_t>(150, 1000), "0.001599561"},
    };
    for (const PowerCase& c : cases) {
        SCOPED_TRACE(std::string(c.power));
        OctaveBank bank;
        bank.Init(&c.band, c.rate, 1);
        double power = -1;
        bank.Process(c.block.data(), static_cast<int>(c.block.size()), &power);
        EXPECT_PRINTED(power, c.power);
        EXPECT_EQ(power, bank.Bands()[0].power);
        const BandFilter& b = bank.Bands()[0];
        EXPECT_EQ(b.stage1Out, b.stage1Prev1);
        EXPECT_EQ(b.stage2Out, b.stage2Prev1);
        EXPECT_EQ(b.stage3Out, b.stage3Prev1);
    }
}

const double kBands[] = {0, 31.5, 250, 1000, 4000, 16000, 22050, 30000};
constexpr int kBandCount = 8;

TEST(OctaveBankProcess, BlocksInSequenceEqualOneConcatenatedBlock) {
    auto signal = Sine(440, 44100, 700);
    const auto other = Sine(3000, 44100, 700, 0, 20000);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<int16_t>(signal[i] / 2 + other[i] / 2);

    OctaveBank split, whole;
    split.Init(kBands, 44100, kBandCount);
    whole.Init(kBands, 44100, kBandCount);
    double splitPowers[kBandCount], wholePowers[kBandCount];
    split.Process(signal.data(), 150, splitPowers);
    split.Process(signal.data() + 150, 550, splitPowers);
    whole.Process(signal.data(), 700, wholePowers);

    EXPECT_TRUE(SameBands(split, whole));
    EXPECT_TRUE(SameBits(splitPowers, wholePowers, sizeof splitPowers));
}

TEST(OctaveBankProcess, SilenceLeavesEveryStateAtZero) {
    OctaveBank bank;
    bank.Init(kBands, 44100, kBandCount);
    const std::vector<int16_t> zeros(4096, 0);
    double powers[kBandCount];
    bank.Process(zeros.data(), 4096, powers);
    for (int i = 0; i < kBandCount; ++i) {
        SCOPED_TRACE(kBands[i]);
        ExpectRunningStateZero(bank.Bands()[i]);
        EXPECT_EQ(powers[i], 0.0);
    }
}

// --- Decibel reference -------------------------------------------------------------

// Runs a sine of `tone` Hz and `amplitude` through a fresh one-band bank at `centre`,
// `step` samples at a time, and gives the power after each step in dB of the band's
// reference.
std::vector<double> DecibelsOfSine(double centre, double rate, double tone, double amplitude, double seconds,
                                   int step) {
    OctaveBank bank;
    bank.Init(&centre, rate, 1);
    const int count = static_cast<int>(rate * seconds) / step * step;
    const std::vector<int16_t> sine = Sine(tone, rate, count, 0, amplitude);
    std::vector<double> db;
    for (int n = 0; n < count; n += step) {
        double power = 0.0;
        bank.Process(&sine[static_cast<size_t>(n)], step, &power);
        db.push_back(10.0 * std::log10(power) - bank.FullScaleDb(0));
    }
    return db;
}

// The mean power of db[from..to) in dB.
double MeanDb(const std::vector<double>& db, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t n = from; n < to; ++n) sum += std::pow(10.0, db[n] / 10.0);
    return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

// The steady reading: the mean over a second once the band has had 60 cycles of its
// centre to settle. The power swings at twice the tone's frequency; it is
// looked at every few samples, as many as keep that swing well away from a whole
// number of cycles per look, so that the looks average it out.
double SteadyDb(double centre, double rate, double tone, double amplitude = 32767.0) {
    int step = 3;
    double best = 0.0;
    for (int candidate = 3; candidate <= 13; ++candidate) {
        const double cycles = 2.0 * tone * candidate / rate;
        const double off = std::fabs(cycles - std::round(cycles));
        if (off > best) {
            best = off;
            step = candidate;
        }
    }
    // Over a whole number of the swing's cycles: a second or a little more.
    const double window = std::ceil(tone) / tone;
    const double settle = std::max(60.0 / centre, 0.1);
    const std::vector<double> db = DecibelsOfSine(centre, rate, tone, amplitude, settle + window, step);
    return MeanDb(db, db.size() - static_cast<size_t>(window * rate / step), db.size());
}

TEST(OctaveBankReference, FullScaleSineAtTheCentreReadsZeroDecibelsAtEveryCentreAndRate) {
    for (const double rate : {8000.0, 44100.0, 48000.0, 96000.0}) {
        for (const double centre : {31.5, 63.0, 250.0, 1000.0, 4000.0, 12000.0, rate / 4, rate / 3}) {
            if (centre >= rate / 2) continue;
            SCOPED_TRACE(std::to_string(centre) + " Hz at " + std::to_string(rate) + " Hz");
            // Worked out from the design, so it holds to the rounding of the samples.
            EXPECT_NEAR(SteadyDb(centre, rate, centre), 0.0, 0.01);
            EXPECT_NEAR(SteadyDb(centre, rate, centre, 32767.0 / 2), -6.02, 0.01);
        }
    }
}

TEST(OctaveBankReference, EveryDesignHasAFiniteReference) {
    // 0 Hz (the blocker passes everything), half the rate and beyond, a centre so low
    // that the design falls back to its fixed radius.
    const double centres[] = {0.0, 1e-3, 2.0, 22050.0, 30000.0, std::numeric_limits<double>::infinity()};
    OctaveBank bank;
    bank.Init(centres, 44100.0, 6);
    ASSERT_EQ(bank.count, 6);
    for (int i = 0; i < bank.count; ++i) EXPECT_TRUE(std::isfinite(bank.FullScaleDb(i))) << centres[i];
}

// The slice each band hears, as the header states it: -3 dB points about 0.074
// octave apart (about 0.1 near a quarter of the rate), and the readings a sixth and
// a half of an octave off the centre.
TEST(OctaveBankReference, BandHearsAboutAFourteenthOfAnOctave) {
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        const double c = 1000.0;
        const auto at = [&](double octaves) { return SteadyDb(c, rate, c * std::pow(2.0, octaves)); };
        // The lower -3 dB point lies between 0.035 and 0.045 octave below, the upper
        // between 0.030 and 0.040 above: 0.065 to 0.085 octave in all.
        EXPECT_GT(at(-0.035), -3.0);
        EXPECT_LT(at(-0.045), -3.0);
        EXPECT_GT(at(0.030), -3.0);
        EXPECT_LT(at(0.040), -3.0);
        EXPECT_NEAR(at(-1.0 / 6), -22.0, 1.0);
        EXPECT_NEAR(at(1.0 / 6), -27.0, 1.0);
        EXPECT_NEAR(at(-0.5), -43.0, 1.0);
        EXPECT_NEAR(at(0.5), -60.0, 1.0);
        // Near a quarter of the rate: about 0.1 octave.
        const double q = rate / 4;
        for (const double side : {-1.0, 1.0}) {
            EXPECT_GT(SteadyDb(q, rate, q * std::pow(2.0, side * 0.045)), -3.0) << side;
            EXPECT_LT(SteadyDb(q, rate, q * std::pow(2.0, side * 0.055)), -3.0) << side;
        }
    }
}

// Low bands settle in about 30 cycles of their centre, and their power still swings
// with the tone's cycle from one 150-sample frame to the next, as the header says.
TEST(OctaveBankReference, LowBandsSettleInAboutThirtyCyclesAndSwingFrameToFrame) {
    struct Case {
        double centre;
        double swing;  // at most this many dB off in a single frame
    };
    for (const double rate : {44100.0, 48000.0}) {
        for (const Case c : {Case{31.5, 6.5}, Case{63.0, 3.3}, Case{250.0, 0.75}}) {
            SCOPED_TRACE(std::to_string(c.centre) + " Hz at " + std::to_string(rate) + " Hz");
            // Powers every 10 samples; a frame ends at every 15th.
            constexpr size_t kStep = 10;
            const std::vector<double> db = DecibelsOfSine(c.centre, rate, c.centre, 32767.0, 2.0, kStep);
            const auto settled = static_cast<size_t>(30.0 / c.centre * rate) / kStep;
            const auto window = static_cast<size_t>(0.03 * rate) / kStep;
            double largest = 0.0;
            bool seenLarge = false;
            for (size_t end = settled + window; end <= db.size(); end += 150 / kStep) {
                ASSERT_NEAR(MeanDb(db, end - window, end), 0.0, 0.25) << end;
                largest = std::max(largest, std::fabs(db[end - 1]));
                seenLarge = seenLarge || std::fabs(db[end - 1]) > c.swing / 2;
            }
            EXPECT_LE(largest, c.swing);
            EXPECT_TRUE(seenLarge) << "the frames barely swing: " << largest;
        }
    }
}

TEST(OctaveBankLifecycle, RepeatedInitStartsAfresh) {
    OctaveBank fresh, reused;
    fresh.Init(kBands, 44100, kBandCount);
    reused.Init(kBands + 2, 8000, 3);
    const auto block = Sine(1000, 44100, 300);
    double powers[kBandCount];
    reused.Process(block.data(), 300, powers);

    reused.Init(kBands, 44100, kBandCount);
    EXPECT_TRUE(SameBands(fresh, reused));
}

TEST(OctaveBankLifecycle, EmptyBankWritesNothingAndReadsNoSample) {
    const double sentinel = -123.0;
    for (int bandCount : {0, -1, INT_MIN}) {
        SCOPED_TRACE(bandCount);
        OctaveBank bank;
        bank.Init(kBands, 44100, 2);
        bank.Init(kBands, 44100, bandCount);
        EXPECT_EQ(bank.count, 0);
        EXPECT_EQ(bank.Bands(), nullptr);
        double power = sentinel;
        bank.Process(nullptr, 150, &power);
        EXPECT_EQ(power, sentinel);
    }
}

TEST(OctaveBankLifecycle, EmptyBlockKeepsStateAndReportsCurrentPowers) {
    OctaveBank bank;
    bank.Init(kBands, 44100, kBandCount);
    const auto block = Sine(1000, 44100, 150);
    double before[kBandCount];
    bank.Process(block.data(), 150, before);
    std::vector<BandFilter> saved(bank.Bands(), bank.Bands() + kBandCount);

    for (int sampleCount : {0, -1, -150}) {
        SCOPED_TRACE(sampleCount);
        double after[kBandCount];
        for (double& p : after) p = -1;
        bank.Process(block.data(), sampleCount, after);
        EXPECT_TRUE(SameBands(saved.data(), bank.Bands(), kBandCount));
        EXPECT_TRUE(SameBits(before, after, sizeof before));
    }
}

TEST(OctaveBankLifecycle, AllocationFailureLeavesBankEmpty) {
    OctaveBank bank;
    bank.Init(kBands, 44100, kBandCount);
    gFailArrayBytes = kBandCount * sizeof(BandFilter);
    bank.Init(kBands, 44100, kBandCount);
    ASSERT_EQ(gFailArrayBytes, 0u) << "the band array was not allocated";
    EXPECT_EQ(bank.count, 0);
    EXPECT_EQ(bank.Bands(), nullptr);
    // An empty bank writes no power.
    double powers[kBandCount];
    for (double& p : powers) p = -1;
    bank.Process(Sine(1000, 44100, 150).data(), 150, powers);
    for (double p : powers) EXPECT_EQ(p, -1);

    // Nothing is left half-made: the next design works.
    bank.Init(kBands, 44100, kBandCount);
    EXPECT_EQ(bank.count, kBandCount);
    ASSERT_NE(bank.Bands(), nullptr);
    EXPECT_EQ(bank.Bands()[3].frequency, 1000.0);
}

}  // namespace
}  // namespace halvane
