// The capture conversion's resampler and down-mix: a flat passband to 0.9 of the lower
// Nyquist frequency, more than 80 dB against whatever lies above it, the same output
// whatever the input's blocks, and channels averaged in every sample encoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/shared/DownMix.h"
#include "platform/shared/Resampler.h"

namespace halvane::platform {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAmplitude = 16000.0;

std::vector<float> Tone(double frequency, uint32_t rate, size_t count) {
    std::vector<float> x(count);
    for (size_t i = 0; i < count; ++i)
        x[i] = static_cast<float>(kAmplitude * std::sin(2.0 * kPi * frequency * static_cast<double>(i) / rate));
    return x;
}

std::vector<int16_t> Convert(const std::vector<float>& input, uint32_t from, uint32_t to) {
    Resampler resampler;
    EXPECT_TRUE(resampler.Init(from, to));
    std::vector<int16_t> out(resampler.MaxOutput(input.size()));
    out.resize(resampler.Process(input.data(), input.size(), out.data()));
    return out;
}

// The amplitude of the tone at `frequency` in the middle of `y` (a least-squares fit),
// and what remains once it is taken away, both in dB relative to kAmplitude.
struct Fit {
    double gainDb;
    double residualDb;
};

Fit FitTone(const std::vector<int16_t>& y, double frequency, uint32_t rate, size_t skip) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    const size_t end = y.size() - skip;
    for (size_t i = skip; i < end; ++i) {
        const double w = 2.0 * kPi * frequency * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y[i] * s;
        yc += y[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double residual = 0;
    for (size_t i = skip; i < end; ++i) {
        const double w = 2.0 * kPi * frequency * static_cast<double>(i) / rate;
        const double e = y[i] - a * std::sin(w) - b * std::cos(w);
        residual += e * e;
    }
    const double rms = std::sqrt(residual / static_cast<double>(end - skip));
    return {20.0 * std::log10(std::hypot(a, b) / kAmplitude), 20.0 * std::log10(rms * std::sqrt(2.0) / kAmplitude)};
}

double RmsDb(const std::vector<int16_t>& y, size_t skip) {
    double sum = 0;
    for (size_t i = skip; i < y.size() - skip; ++i) sum += static_cast<double>(y[i]) * y[i];
    const double rms = std::sqrt(sum / static_cast<double>(y.size() - 2 * skip));
    return 20.0 * std::log10(std::max(rms, 1e-9) * std::sqrt(2.0) / kAmplitude);
}

struct RatePair {
    uint32_t from;
    uint32_t to;
};

// "48000_to_44100": the test's name for the pair, and what gtest prints for it.
std::string PairName(const RatePair& pair) { return std::to_string(pair.from) + "_to_" + std::to_string(pair.to); }
void PrintTo(const RatePair& pair, std::ostream* out) { *out << PairName(pair); }

// Common pairs, one with every phase in its table, and one (coprime rates) whose
// phases are interpolated.
const RatePair kPairs[] = {{48000, 44100}, {44100, 48000}, {96000, 44100}, {44100, 22050},
                           {8000, 44100},  {48000, 44101}, {192000, 48000}};

class ResamplerRates : public ::testing::TestWithParam<RatePair> {};

TEST_P(ResamplerRates, PassbandIsFlatToNineTenthsOfTheLowerNyquist) {
    const RatePair pair = GetParam();
    const double nyquist = std::min(pair.from, pair.to) / 2.0;
    for (const double share : {0.02, 0.25, 0.5, 0.75, 0.9}) {
        const double frequency = share * nyquist;
        const std::vector<int16_t> y = Convert(Tone(frequency, pair.from, pair.from / 2), pair.from, pair.to);
        const Fit fit = FitTone(y, frequency, pair.to, y.size() / 10);
        EXPECT_NEAR(fit.gainDb, 0.0, 0.01) << frequency << " Hz";
        // Nothing but the tone: no image, no alias, no interpolation error beyond
        // the rounding to 16 bits.
        EXPECT_LT(fit.residualDb, -80.0) << frequency << " Hz";
    }
}

// Down, a tone above the output's Nyquist frequency would alias: nothing of it comes
// out. Up, a tone below the input's Nyquist frequency has images above it, the first
// at `share` of it: nothing but the tone comes out.
TEST_P(ResamplerRates, KeepsWhatLiesAboveTheLowerNyquistOutBy80Db) {
    const RatePair pair = GetParam();
    const double nyquist = std::min(pair.from, pair.to) / 2.0;
    for (const double share : {1.0, 1.02, 1.1, 1.5, 2.0, 3.0}) {
        if (pair.to < pair.from) {
            const double frequency = share * nyquist;
            if (frequency > 0.98 * pair.from / 2.0) continue;
            const std::vector<int16_t> y = Convert(Tone(frequency, pair.from, pair.from / 2), pair.from, pair.to);
            EXPECT_LT(RmsDb(y, y.size() / 10), -80.0) << frequency << " Hz";
        } else {
            // The tone itself at Nyquist or at 0 Hz has no image apart from it.
            const double frequency = (2.0 - share) * nyquist;
            if (share <= 1.0 || share >= 2.0) continue;
            const std::vector<int16_t> y = Convert(Tone(frequency, pair.from, pair.from / 2), pair.from, pair.to);
            EXPECT_LT(FitTone(y, frequency, pair.to, y.size() / 10).residualDb, -80.0) << frequency << " Hz";
        }
    }
}

TEST_P(ResamplerRates, OutputDoesNotDependOnTheInputBlocks) {
    const RatePair pair = GetParam();
    const std::vector<float> x = Tone(997.0, pair.from, pair.from / 4);
    const std::vector<int16_t> whole = Convert(x, pair.from, pair.to);
    Resampler resampler;
    ASSERT_TRUE(resampler.Init(pair.from, pair.to));
    std::vector<int16_t> pieces;
    const size_t sizes[] = {1, 7, 480, 4095, 4096, 4097, 13, 10000};
    for (size_t at = 0, k = 0; at < x.size(); ++k) {
        const size_t n = std::min(sizes[k % 8], x.size() - at);
        std::vector<int16_t> out(resampler.MaxOutput(n));
        const size_t made = resampler.Process(x.data() + at, n, out.data());
        ASSERT_LE(made, out.size());
        pieces.insert(pieces.end(), out.begin(), out.begin() + static_cast<long>(made));
        at += n;
    }
    EXPECT_EQ(pieces, whole);
    // The rate comes out as asked: the count lags the exact one by the filter's delay.
    const double exact = static_cast<double>(x.size()) * pair.to / pair.from;
    const double delay = static_cast<double>(resampler.Delay()) * pair.to / pair.from;
    EXPECT_NEAR(static_cast<double>(whole.size()), exact - delay, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Pairs, ResamplerRates, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<RatePair>& row) { return PairName(row.param); });

TEST(Resampler, EqualRatesPassSamplesThroughRoundedAndClipped) {
    Resampler resampler;
    ASSERT_TRUE(resampler.Init(44100, 44100));
    const float in[] = {0.4f, -0.6f, 40000.0f, -40000.0f, 1234.5f};
    int16_t out[5];
    ASSERT_EQ(resampler.Process(in, 5, out), 5u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], -1);
    EXPECT_EQ(out[2], 32767);
    EXPECT_EQ(out[3], -32768);
    EXPECT_EQ(out[4], 1234);  // to nearest, ties to even
}

// Samples with no value in 16 bits, as a float mix format can carry them, through the
// path a float capture stream takes (down-mix, then the resampler): NaN comes out as
// silence and an infinity as full scale of its sign, exactly as if those samples had
// been 0 and +-32768, at equal rates and through both kinds of filter table. The debug
// build's float-cast-overflow check fails the test on any conversion of a value that
// int16_t does not hold.
TEST(Resampler, TakesNaNAsSilenceAndInfinitiesAsFullScaleThroughTheMix) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Bad {
        size_t frame;
        float left, right;
        float mono;  // what the frame must count as
    };
    const Bad bad[] = {{100, nan, nan, 0.0f},         {101, nan, 0.25f, 0.0f},   {700, inf, inf, 32768.0f},
                       {1500, -inf, 0.5f, -32768.0f}, {2300, inf, -inf, 0.0f},   {2301, -inf, -inf, -32768.0f},
                       {3999, nan, inf, 0.0f}};
    for (const RatePair pair : {RatePair{44100, 44100}, RatePair{48000, 44100}, RatePair{48000, 44101}}) {
        const std::vector<float> tone = Tone(1000.0, pair.from, 4000);
        std::vector<float> frames;
        std::vector<float> expected;
        for (const float v : tone) {
            frames.insert(frames.end(), {v / 32768.0f, v / 32768.0f});
            expected.push_back(v);
        }
        for (const Bad& b : bad) {
            frames[2 * b.frame] = b.left;
            frames[2 * b.frame + 1] = b.right;
            expected[b.frame] = b.mono;
        }
        std::vector<float> mono(tone.size());
        DownMix(frames.data(), mono.size(), FrameLayout{SampleEncoding::Float32, 2, 2 * sizeof(float)}, mono.data());
        const std::vector<int16_t> got = Convert(mono, pair.from, pair.to);
        const std::vector<int16_t> want = Convert(expected, pair.from, pair.to);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(got, want) << pair.from << " to " << pair.to;
        if (pair.from == pair.to) {
            EXPECT_EQ(got[100], 0);
            EXPECT_EQ(got[700], 32767);
            EXPECT_EQ(got[1500], -32768);
        }
    }
}

TEST(Resampler, RefusesARateOfZero) {
    Resampler resampler;
    EXPECT_FALSE(resampler.Init(0, 44100));
    EXPECT_FALSE(resampler.Init(44100, 0));
}

// Two frames of left/right in each encoding: the mono sample is the channels' mean.
TEST(DownMix, AveragesTheChannelsInEveryEncoding) {
    struct Case {
        SampleEncoding encoding;
        std::vector<unsigned char> bytes;  // two stereo frames, little-endian
        size_t bytesPerFrame;
    };
    auto le = [](std::vector<unsigned char>& b, const void* v, size_t n) {
        const auto* p = static_cast<const unsigned char*>(v);
        b.insert(b.end(), p, p + n);
    };
    std::vector<Case> cases;
    {
        std::vector<unsigned char> b;
        for (const int16_t v : {int16_t{1000}, int16_t{3000}, int16_t{-32768}, int16_t{-32768}}) le(b, &v, 2);
        cases.push_back({SampleEncoding::Int16, b, 4});
    }
    {
        std::vector<unsigned char> b;
        for (const int32_t v : {1000 * 256, 3000 * 256, -32768 * 256, -32768 * 256}) le(b, &v, 3);
        cases.push_back({SampleEncoding::Int24, b, 6});
    }
    {
        std::vector<unsigned char> b;
        for (const int32_t v : {1000 * 65536, 3000 * 65536, -32768 * 65536, -32768 * 65536}) le(b, &v, 4);
        cases.push_back({SampleEncoding::Int32, b, 8});
    }
    {
        std::vector<unsigned char> b;
        for (const float v : {1000.0f / 32768, 3000.0f / 32768, -1.0f, -1.0f}) le(b, &v, 4);
        cases.push_back({SampleEncoding::Float32, b, 8});
    }
    {
        std::vector<unsigned char> b;
        for (const double v : {1000.0 / 32768, 3000.0 / 32768, -1.0, -1.0}) le(b, &v, 8);
        // A frame with padding after the samples.
        b.insert(b.begin() + 16, 8, 0xAB);
        b.insert(b.end(), 8, 0xAB);
        cases.push_back({SampleEncoding::Float64, b, 24});
    }
    for (const Case& c : cases) {
        float out[2] = {};
        DownMix(c.bytes.data(), 2, FrameLayout{c.encoding, 2, c.bytesPerFrame}, out);
        EXPECT_FLOAT_EQ(out[0], 2000.0f) << static_cast<int>(c.encoding);
        EXPECT_FLOAT_EQ(out[1], -32768.0f) << static_cast<int>(c.encoding);
        TakeChannel(c.bytes.data(), 2, FrameLayout{c.encoding, 2, c.bytesPerFrame}, 1, out);
        EXPECT_FLOAT_EQ(out[0], 3000.0f) << static_cast<int>(c.encoding);
        EXPECT_FLOAT_EQ(out[1], -32768.0f) << static_cast<int>(c.encoding);
    }
}

// Of more than two channels only the first two are mixed; one channel passes unchanged.
TEST(DownMix, MixesTheFirstTwoChannelsOnly) {
    const int16_t surround[2][4] = {{1000, 3000, 30000, -30000}, {-5, 7, 100, 100}};
    float out[2] = {};
    DownMix(surround, 2, FrameLayout{SampleEncoding::Int16, 4, 8}, out);
    EXPECT_FLOAT_EQ(out[0], 2000.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    const int16_t mono[2] = {-7, 12345};
    DownMix(mono, 2, FrameLayout{SampleEncoding::Int16, 1, 2}, out);
    EXPECT_FLOAT_EQ(out[0], -7.0f);
    EXPECT_FLOAT_EQ(out[1], 12345.0f);
}

}  // namespace
}  // namespace halvane::platform
