// The library's own mix on ALSA, through the Linux backends, on the tests' capture
// plugin standing in for a sound card of two channels and for one of one channel. The
// card plays a loop whose first two channels cover every sign and parity of their sum,
// so that the rounding of the mean shows sample by sample: channel 0 is the mean
// rounded to the nearest value with halves away from zero, channel 1 and 2 each channel
// alone, a card of four channels is heard in its first two, and a card of one channel
// gives its samples unchanged for channels 0 and 1 and refuses channel 2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "AlsaTestCard.h"
#include "CaptureHelpers.h"
#include "capture/DSCapture.h"

namespace halvane {
namespace {

using test::PrivateAlsa;

constexpr size_t kLoopFrames = 44100;

// Both sweep the whole range; the i / 3 makes their sum odd for three frames and even
// for the next three, over sums of both signs.
int16_t Left(size_t i) { return static_cast<int16_t>(static_cast<int>(i * 37 % 65536) - 32768); }
int16_t Right(size_t i) { return static_cast<int16_t>(static_cast<int>((i * 101 + i / 3 + 5) % 65536) - 32768); }

// What each channel value hears of frame `i` of a card of `channels`.
int16_t Heard(int channel, unsigned channels, size_t i) {
    if (channels == 1 || channel == 1) return Left(i);
    if (channel == 2) return Right(i);
    return static_cast<int16_t>(std::lround((Left(i) + Right(i)) / 2.0));
}

struct MixCase {
    const char* name;
    unsigned channels;  // of the card
    int channel;        // passed to Start
    bool starts;
};

void PrintTo(const MixCase& c, std::ostream* out) { *out << c.name; }

class AlsaMix : public ::testing::TestWithParam<MixCase> {};

TEST_P(AlsaMix, EachChannelValueHearsWhatItSaysSampleBySample) {
    const MixCase& c = GetParam();
    PrivateAlsa alsa;
    std::vector<int16_t> loop;
    for (size_t i = 0; i < kLoopFrames; ++i) {
        loop.push_back(Left(i));
        if (c.channels >= 2) loop.push_back(Right(i));
        // Channels past the second, which nothing hears.
        for (unsigned extra = 2; extra < c.channels; ++extra) loop.push_back(static_cast<int16_t>(30000 - 7 * i));
    }
    ASSERT_TRUE(alsa.Configure("pcm.card { type hw file \"DIR/mix.raw\" channels " + std::to_string(c.channels) +
                               " hint { show on description \"Card\" } }\n"));
    std::ofstream(alsa.Dir() + "/mix.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(loop.data()), static_cast<std::streamsize>(2 * loop.size()));

    DSCapture capture;
    ASSERT_EQ(capture.deviceCount, 1);
    ASSERT_EQ(capture.Start(0, 2 * PrivateAlsa::kRate, PrivateAlsa::kRate, c.channel), c.starts);
    if (!c.starts) return;
    // The card plays its loop from the start of capture: the ring's first frame is the
    // loop's first.
    const std::vector<int16_t> samples = test::CaptureSamples(capture, kLoopFrames / 2, PrivateAlsa::kRate);
    ASSERT_EQ(samples.size(), kLoopFrames / 2);
    size_t wrong = 0;
    size_t firstWrong = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] == Heard(c.channel, c.channels, i)) continue;
        if (wrong++ == 0) firstWrong = i;
    }
    EXPECT_EQ(wrong, 0u) << "first at sample " << firstWrong << ": " << samples[firstWrong] << " for "
                         << Heard(c.channel, c.channels, firstWrong);
}

INSTANTIATE_TEST_SUITE_P(Cases, AlsaMix,
                         ::testing::Values(MixCase{"TwoChannelsMixed", 2, 0, true},
                                           MixCase{"FirstOfTwo", 2, 1, true},
                                           MixCase{"SecondOfTwo", 2, 2, true},
                                           MixCase{"FirstTwoOfFourMixed", 4, 0, true},
                                           MixCase{"SecondOfFour", 4, 2, true},
                                           MixCase{"OneChannelUnchanged", 1, 0, true},
                                           MixCase{"OneChannelIsTheFirst", 1, 1, true},
                                           MixCase{"OneChannelHasNoSecond", 1, 2, false}),
                         [](const ::testing::TestParamInfo<MixCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvane
