// The dither's draws from the host's rand(), through the exported functions on the
// fake platform: a host that seeds rand sees its sequence advance by one draw per
// sample a poll analyses, and by nothing else the library does; it never seeds rand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Signals.h"
#include "halvane.h"
#include "fake/FakeDirectSound.h"

namespace halvane {
namespace {

constexpr int kRate = 44100;
constexpr unsigned kSeed = 777u;
const double kBands[] = {250.0, 1000.0, 4000.0};

bool DeliverSamples(int count) {
    const std::vector<int16_t> samples = test::Sine(1000.0, kRate, count);
    return fake::Deliver(samples.data(), samples.size() * sizeof(int16_t));
}

TEST(HostRand, AdvancesByOneDrawPerSampleAnalysedAndOnlyThen) {
    fake::Reset();
    fake::Device primary = fake::MakeDevice(0, "Primary Sound Capture Driver");
    primary.primary = true;
    fake::SetDevices({primary, fake::MakeDevice(1, "Mic")});

    // The host's sequence from its seed.
    std::srand(kSeed);
    std::vector<int> sequence(400);
    for (int& draw : sequence) draw = std::rand();

    std::srand(kSeed);
    HlvHandle h = HlvCreate();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(HlvStart(h, 0, kRate, 3, kBands), 1);
    double levels[3];
    EXPECT_EQ(HlvGetSpect(h, levels), 0) << "nothing waits yet";
    // Two frames of 150 and one of 40 samples, and one sample more.
    ASSERT_TRUE(DeliverSamples(150 + 150 + 40 + 1));
    EXPECT_EQ(HlvGetSpect(h, levels), 1);
    EXPECT_EQ(HlvGetSpect2(h, levels, 150), 1);
    EXPECT_EQ(HlvGetSpect2(h, levels, 40), 1);
    EXPECT_EQ(HlvGetSpect(h, levels), 0) << "one sample waits";
    EXPECT_EQ(HlvGetSpect(h, nullptr), 0);
    HlvStop(h);
    HlvRelease(h);
    EXPECT_EQ(std::rand(), sequence[340]) << "the host's next draw is the one after 340 samples";
    EXPECT_EQ(fake::LiveBuffers(), 0);
}

}  // namespace
}  // namespace halvane
