// HlvStartEx through the exported functions on the scriptable capture backend: the
// options it refuses without touching what runs, the record sizes it serves, a low
// band's width at high rates, and the analyzer's own dither against the host's rand().
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "BlankOptions.h"
#include "Signals.h"
#include "analyzer/Analyzer.h"
#include "halvane.h"
#include "fake/FakeDirectSound.h"

namespace halvane {
namespace {

using fake::Op;

constexpr int kRate = 44100;
const double kOneBand = 1000.0;
const double kThreeBands[] = {250.0, 1000.0, 4000.0};
const char kStartFailure[] = "fail to DSCapture::Start()\n";

SpectrumAnalyzer* Of(HlvHandle h) { return reinterpret_cast<SpectrumAnalyzer*>(h); }

bool DeliverSine(int samples) {
    const std::vector<int16_t> s = test::Sine(1000.0, kRate, samples);
    return fake::Deliver(s.data(), s.size() * sizeof(int16_t));
}

void UsePlatform() {
    fake::Reset();
    fake::Device primary = fake::MakeDevice(0, "Primary Sound Capture Driver");
    primary.primary = true;
    fake::SetDevices({primary, fake::MakeDevice(1, "Mic A")});
}

// A record of a later version: this version's fields, then `extra` bytes.
struct LaterOptions {
    HlvOptions known;
    unsigned char extra[16];
};

TEST(StartExOptions, RefusedOptionsTouchNothingAndPrintNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        int size;                   // 0: sizeof(HlvOptions)
        std::vector<double> widths;  // empty: null
        int channel;
        int ownDither;
        int extraByte;  // -1: no later record; else the value of its byte `extraAt`
        double centre = 1000.0;  // the second band's centre
        size_t extraAt = sizeof(LaterOptions::extra) - 1;
    };
    const int twoFields = static_cast<int>(offsetof(HlvOptions, widths) + sizeof(const double*));
    const Case cases[] = {
        {"size 0 is no size", -2, {}, 0, 0, -1},
        {"negative size", -1, {}, 0, 0, -1},
        {"size of the first field alone", static_cast<int>(sizeof(int)), {}, 0, 0, -1},
        {"size one byte short of the width array", twoFields - 1, {}, 0, 0, -1},
        {"later record with its last byte set", 0, {}, 0, 0, 1},
        {"later record with its first unknown byte set", 0, {}, 0, 0, 1, 1000.0, 0},
        {"width below 0.02", 0, {250.0, 0.01, 1.0}, 0, 0, -1},
        {"width just below 0.02", 0, {0.0199, 0.0, 0.0}, 0, 0, -1},
        {"smallest positive width", 0, {std::numeric_limits<double>::denorm_min(), 0.0, 0.0}, 0, 0, -1},
        {"negative width", 0, {0.0, 0.0, -0.5}, 0, 0, -1},
        {"NaN width", 0, {nan, 1.0, 1.0}, 0, 0, -1},
        {"width above 2", 0, {1.0, 2.0000001, 1.0}, 0, 0, -1},
        {"infinite width", 0, {1.0, inf, 1.0}, 0, 0, -1},
        {"channel 3", 0, {}, 3, 0, -1},
        {"channel -1", 0, {}, -1, 0, -1},
        {"ownDither 2", 0, {}, 0, 2, -1},
        {"ownDither -1", 0, {}, 0, -1, -1},
        {"NaN centre, valid options", 0, {1.0, 1.0, 1.0}, 1, 1, -1, nan},
        {"infinite centre, valid options", 0, {}, 0, 1, -1, inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsePlatform();
        HlvHandle h = HlvCreate();
        ASSERT_EQ(HlvStart(h, -1, kRate, 1, &kOneBand), 1);
        ASSERT_TRUE(DeliverSine(2 * 150 + 1));
        double levels[3] = {0, 0, 0};
        ASSERT_EQ(HlvGetSpect(h, levels), 1);
        SpectrumAnalyzer* a = Of(h);
        const double power = a->bank.Bands()[0].power;
        const uint32_t readOffset = a->capture.readOffset;

        LaterOptions later;
        std::memset(&later, 0, sizeof later);
        later.known = test::BlankOptions();
        if (c.extraByte >= 0) {
            later.known.size = sizeof later;
            later.extra[c.extraAt] = static_cast<unsigned char>(c.extraByte);
        } else if (c.size == -2) {
            later.known.size = 0;
        } else if (c.size != 0) {
            later.known.size = c.size;
        }
        later.known.widths = c.widths.empty() ? nullptr : c.widths.data();
        later.known.channel = c.channel;
        later.known.ownDither = c.ownDither;

        testing::internal::CaptureStdout();
        const double centres[] = {kThreeBands[0], c.centre, kThreeBands[2]};
        EXPECT_EQ(HlvStartEx(h, 1, 8000, 3, centres, &later.known), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

        EXPECT_EQ(fake::Calls(Op::Create), 1);
        EXPECT_TRUE(fake::BufferRunning());
        EXPECT_EQ(fake::RingSize(), 2u * kRate);
        EXPECT_EQ(a->capture.readOffset, readOffset);
        ASSERT_EQ(a->bank.count, 1);
        EXPECT_EQ(a->bank.Bands()[0].power, power);
        EXPECT_FALSE(a->ownDither);
        EXPECT_EQ(HlvGetSpect(h, levels), 1) << "what ran keeps running";
        HlvRelease(h);
        EXPECT_EQ(fake::LiveBuffers(), 0);
    }
}

TEST(StartExOptions, RecordSizesAndWidthsThatAreServed) {
    struct Case {
        const char* name;
        int size;                    // 0: a later record of zeros past this version's fields
        std::vector<double> widths;  // empty: null; else the bands' widths, as designed
    };
    const int twoFields = static_cast<int>(offsetof(HlvOptions, widths) + sizeof(const double*));
    const Case cases[] = {
        {"the first two fields: the rest read as 0", twoFields, {}},
        {"this version's record", static_cast<int>(sizeof(HlvOptions)), {}},
        {"a later record whose added bytes are 0", 0, {}},
        {"widths of exactly 0.02 and 2, and 0", static_cast<int>(sizeof(HlvOptions)), {0.02, 2.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsePlatform();
        HlvHandle h = HlvCreate();
        LaterOptions later;
        std::memset(&later, 0, sizeof later);
        later.known = test::BlankOptions();
        later.known.size = c.size ? c.size : static_cast<int>(sizeof later);
        // Past a short size these are not read: an own dither of 1 there stays unseen.
        if (c.size == twoFields) later.known.ownDither = 1;
        later.known.widths = c.widths.empty() ? nullptr : c.widths.data();
        EXPECT_EQ(HlvStartEx(h, -1, kRate, 3, kThreeBands, &later.known), 1);
        EXPECT_TRUE(fake::BufferRunning());
        ASSERT_EQ(Of(h)->bank.count, 3);
        for (size_t i = 0; i < c.widths.size(); ++i) EXPECT_EQ(Of(h)->bank.Bands()[i].width, c.widths[i]) << i;
        EXPECT_FALSE(Of(h)->ownDither);
        HlvRelease(h);
    }
}

TEST(StartExOptions, ChannelTheDeviceLacksFailsLikeADeviceThatCannotOpen) {
    UsePlatform();
    HlvHandle h = HlvCreate();
    ASSERT_EQ(HlvStart(h, -1, kRate, 1, &kOneBand), 1);
    HlvOptions o = test::BlankOptions();
    o.channel = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(HlvStartEx(h, 0, kRate, 3, kThreeBands, &o), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kStartFailure);
    EXPECT_EQ(fake::LiveBuffers(), 0) << "nothing runs";
    EXPECT_EQ(HlvGetState(h), 0);
    HlvRelease(h);
}

// The mean power in dB that a one-band analyzer started by `start` reads for a
// full-scale sine of `tone` Hz at `rate`, once settled (2 s), over 0.5 s of frames.
template <typename Start>
double SettledDb(double rate, double tone, Start start) {
    UsePlatform();
    HlvHandle h = HlvCreate();
    EXPECT_EQ(start(h), 1);
    constexpr int kStep = 4096;
    const int settle = static_cast<int>(2.0 * rate) / kStep, measured = static_cast<int>(0.5 * rate) / kStep;
    const std::vector<int16_t> sine = test::Sine(tone, rate, (settle + measured) * kStep + 1, 0, 32767.0);
    EXPECT_TRUE(fake::Deliver(sine.data(), sizeof(int16_t)));
    double sum = 0.0;
    for (int f = 0; f < settle + measured; ++f) {
        EXPECT_TRUE(fake::Deliver(&sine[static_cast<size_t>(f) * kStep + 1], kStep * sizeof(int16_t)));
        double db = 0.0;
        EXPECT_EQ(HlvGetFrame(h, nullptr, &db, kStep), 1);
        if (f >= settle) sum += std::pow(10.0, db / 10.0);
    }
    HlvRelease(h);
    return 10.0 * std::log10(sum / measured);
}

// A low band at a high rate, through the exports: given a width (the narrow band's
// 0.074 octave) it keeps it; HlvStart's narrow design falls back to a wide band there.
TEST(StartExWidths, LowBandsAtHighRatesKeepTheWidthGiven) {
    const double band = 20.0, width = 0.074;
    HlvOptions o = test::BlankOptions();
    o.widths = &width;
    for (const int rate : {192000, 384000}) {
        SCOPED_TRACE(rate);
        EXPECT_LT(SettledDb(rate, 100.0, [&](HlvHandle h) { return HlvStartEx(h, -1, rate, 1, &band, &o); }), -40.0);
    }
    EXPECT_NEAR(SettledDb(384000, 100.0, [&](HlvHandle h) { return HlvStart(h, -1, 384000, 1, &band); }), 0.5, 1.0);
}

// The levels of `frames` frames of a 1 kHz sine, started with `options`.
std::vector<double> Levels(const HlvOptions* options, int frames) {
    UsePlatform();
    HlvHandle h = HlvCreate();
    EXPECT_EQ(HlvStartEx(h, -1, kRate, 3, kThreeBands, options), 1);
    EXPECT_TRUE(DeliverSine(frames * 150 + 1));
    std::vector<double> out;
    for (int f = 0; f < frames; ++f) {
        double levels[3];
        EXPECT_EQ(HlvGetSpect(h, levels), 1);
        out.insert(out.end(), levels, levels + 3);
    }
    HlvRelease(h);
    return out;
}

// The decibels of `frames` frames of a 1 kHz sine, `h` started with `options`: unlike
// the levels, whose scale an analyzer keeps from one start to the next, they depend on
// this start's samples and dither alone.
std::vector<double> DecibelsOf(HlvHandle h, const HlvOptions* options, int frames) {
    EXPECT_EQ(HlvStartEx(h, -1, kRate, 3, kThreeBands, options), 1);
    EXPECT_TRUE(DeliverSine(frames * 150 + 1));
    std::vector<double> out;
    for (int f = 0; f < frames; ++f) {
        double decibels[3];
        EXPECT_EQ(HlvGetFrame(h, nullptr, decibels, 150), 1);
        out.insert(out.end(), decibels, decibels + 3);
    }
    return out;
}

TEST(StartExDither, OwnDitherLeavesTheHostsRandAloneAndRepeatsAtEveryStart) {
    HlvOptions own = test::BlankOptions();
    own.ownDither = 1;

    std::srand(4242u);
    const int first = std::rand();
    std::srand(4242u);
    const std::vector<double> once = Levels(&own, 20);
    EXPECT_EQ(std::rand(), first) << "the host's sequence did not move";

    // The same input gives the same levels at every start.
    EXPECT_EQ(Levels(&own, 20), once);

    // Null options are HlvStart: the host's rand() gives the dither, one draw a sample.
    std::srand(4242u);
    const std::vector<double> viaRand = Levels(nullptr, 20);
    std::vector<int> sequence(20 * 150 + 1);
    std::srand(4242u);
    for (int& d : sequence) d = std::rand();
    std::srand(4242u);
    (void)Levels(nullptr, 20);
    EXPECT_EQ(std::rand(), sequence[20 * 150]);
    EXPECT_NE(viaRand, once) << "another dither gives other low bits";
}

// The same analyzer started again, while it runs or after a stop: its own dither
// starts again from the beginning, so the same input gives the same levels.
TEST(StartExDither, OwnDitherRepeatsWhenTheSameAnalyzerStartsAgain) {
    HlvOptions own = test::BlankOptions();
    own.ownDither = 1;
    UsePlatform();
    HlvHandle h = HlvCreate();
    const std::vector<double> first = DecibelsOf(h, &own, 20);
    EXPECT_EQ(DecibelsOf(h, &own, 20), first) << "started again while it ran";
    HlvStop(h);
    EXPECT_EQ(DecibelsOf(h, &own, 20), first) << "started again after a stop";
    HlvRelease(h);
}

TEST(StartExDither, OwnOffsetsAreMinusOneZeroAndOneEquallyOften) {
    // The offsets the frames add, from the seed every start uses: each value a third
    // of the draws, and a draw repeating the one before it a third of the time.
    uint64_t state = OwnDither::kSeed;
    constexpr int kDraws = 3000000;
    int counts[3] = {0, 0, 0};
    int runs = 0;
    int previous = 2;
    for (int i = 0; i < kDraws; ++i) {
        const int d = OwnDither::Next(state);
        ASSERT_GE(d, -1);
        ASSERT_LE(d, 1);
        ++counts[d + 1];
        if (d == previous) ++runs;
        previous = d;
    }
    // Each within 5 standard deviations of a third; a repeat a third of the time.
    const double sd = std::sqrt(kDraws * (1.0 / 3) * (2.0 / 3));
    for (int c : counts) EXPECT_NEAR(c, kDraws / 3.0, 5 * sd);
    EXPECT_NEAR(runs, kDraws / 3.0, 5 * sd);
}

}  // namespace
}  // namespace halvane
