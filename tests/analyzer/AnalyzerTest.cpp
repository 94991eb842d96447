// The analyzer through its exported functions, over the scriptable capture backend:
// null handles, device choice, start, stop and release, what a frame takes from the
// ring, the levels and trackers it produces, and the starts and frames that answer 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "PrintedValue.h"
#include "FailingAllocation.h"
#include "Guids.h"
#include "Signals.h"
#include "analysis/OctaveBank.h"
#include "analyzer/Analyzer.h"
#include "halvane.h"
#include "fake/FakeDirectSound.h"

namespace halvane {
namespace {

using fake::Op;
using test::SameGuid;
using test::Sine;

// At this rate a second is 294 frames of 150 samples. A frame is 300 bytes and the one-second ring
// holds 88200 bytes, so tests with longer streams deliver them frame by frame.
constexpr int kRate = 44100;
constexpr unsigned kSeed = 20240u;
// Written into output arrays before a call so that an entry left alone can be told from one
// written. It is compared with ==, so it must be a value that no level or decibel reading here
// comes out at.
constexpr double kSentinel = -12345.0;
// The middle band sits on the 1000 Hz tone that most tests deliver, and the others lie two octaves
// to either side, so a frame gives the bands clearly different powers.
const std::vector<double> kThreeBands = {250.0, 1000.0, 4000.0};
const double kOneBand = 1000.0;
// Compared with the whole of the captured output, so a second print, or a missing line end, fails
// as well as a wrong word.
const char kStartFailure[] = "fail to DSCapture::Start()\n";

// The platform's list: the default device's alias first, then three devices, which
// the analyzer lists as 0, 1 and 2.
std::vector<fake::Device> Devices() {
    // The alias is told from a real device by its primary flag. It takes position 0 here but has
    // no index in the analyzer's own list, so listed device i is element i + 1 of this vector.
    fake::Device primary = fake::MakeDevice(0, "Primary Sound Capture Driver");
    primary.primary = true;
    return {primary, fake::MakeDevice(1, "Mic A"), fake::MakeDevice(2, "Line B"), fake::MakeDevice(3, "Mic C")};
}

// The handle is the analyzer's own address, which lets the tests read the bank, the trackers and
// the capture offset behind the exported functions. The pointer is dead once the handle is
// released.
SpectrumAnalyzer* Of(HlvHandle h) { return reinterpret_cast<SpectrumAnalyzer*>(h); }

// The fake counts in bytes, two to a sample. It answers false when no buffer is running to receive
// them, which the failed-start test relies on, so callers check the result.
bool Deliver(const std::vector<int16_t>& samples) {
    return fake::Deliver(samples.data(), samples.size() * sizeof(int16_t));
}

// A frame needs strictly more than its bytes waiting: one byte after the last frame.
bool DeliverByte() {
    // With 300 bytes waiting a 150-sample frame answers 0; with 301 it runs and leaves this byte
    // behind. An odd byte puts later samples out of step, so it must be the last delivery to a
    // ring.
    const unsigned char byte = 0;
    return fake::Deliver(&byte, 1);
}

// `frames` frames of 150 samples of a 1000 Hz sine, and one sample more.
bool DeliverSine(int frames = 1) { return Deliver(Sine(1000.0, kRate, 150 * frames + 1)); }

// The dither the frames will add to the next `count` samples: rand is seeded, its
// draws are recorded, and it is seeded again so that the frames draw the same.
std::vector<int> NextDither(unsigned seed, size_t count) {
    // Nothing else may call rand between this function and the frames it predicts, or the frames
    // draw other values than the ones returned.
    std::srand(seed);
    std::vector<int> draws(count);
    // Each draw is -1, 0 or 1. The formula and the order, one draw per sample, have to match the
    // analyzer's own dither, since the tests compare the resulting powers exactly.
    for (int& d : draws) d = std::rand() % 3 - 1;
    std::srand(seed);
    return draws;
}

// What the dither makes of `delivered`: each sum held within the 16-bit range.
std::vector<int16_t> Dithered(const std::vector<int16_t>& delivered, const std::vector<int>& draws) {
    // Gives the block the bank should have seen, for comparison with BankPowers. The sum is formed
    // in int, so 32767 + 1 is 32768 and is then held at 32767 instead of wrapping to -32768.
    std::vector<int16_t> out(delivered.size());
    for (size_t i = 0; i < out.size(); ++i) {
        int v = delivered[i] + draws[i];
        if (v > INT16_MAX) v = INT16_MAX;
        if (v < INT16_MIN) v = INT16_MIN;
        out[i] = static_cast<int16_t>(v);
    }
    return out;
}

// Samples that the dither turns into `wanted`.
std::vector<int16_t> Undithered(const std::vector<int16_t>& wanted, const std::vector<int>& draws) {
    // The inverse of Dithered for samples clear of the limits: to have the bank see 0 where the
    // draw is 1, it delivers -1.
    std::vector<int16_t> out(wanted.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const int v = wanted[i] - draws[i];
        // A wanted -32768 with a draw of 1 would need -32769, which no 16-bit sample can hold. The
        // failure is recorded and the loop goes on, because a function that returns a value cannot
        // use ASSERT.
        if (v > INT16_MAX || v < INT16_MIN) ADD_FAILURE() << "sample " << i << " cannot be compensated";
        out[i] = static_cast<int16_t>(v);
    }
    return out;
}

// Band powers of a fresh bank after one block.
std::vector<double> BankPowers(const std::vector<double>& frequencies, double rate,
                               const std::vector<int16_t>& block) {
    // Starts from zero filter state, so the result matches an analyzer's bank only if that bank
    // has taken exactly this block since its start. Both run the same OctaveBank code, which is
    // why the callers can compare with == and no tolerance.
    OctaveBank bank;
    bank.Init(frequencies.data(), rate, static_cast<int>(frequencies.size()));
    std::vector<double> powers(frequencies.size(), kSentinel);
    bank.Process(block.data(), static_cast<int>(block.size()), powers.data());
    return powers;
}

// Copies the powers, so a snapshot taken before a call can be compared with the state after it.
// With a count of 0 the loop never touches Bands(), which is null after a failed allocation.
std::vector<double> Powers(const SpectrumAnalyzer* a) {
    std::vector<double> powers;
    for (int i = 0; i < a->bank.count; ++i) powers.push_back(a->bank.Bands()[i].power);
    return powers;
}

// Owns every handle made through Create and gives each test a freshly reset backend with the same
// four devices. A test that stops early at an ASSERT still has its analyzers released, and the
// leak checks run after that release.
class AnalyzerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset comes first because the tests count calls from 0. The device list has to be set
        // again after each Reset, and before an analyzer is created that should list it.
        fake::Reset();
        fake::SetDevices(Devices());
    }

    void TearDown() override {
        // The handles go before the counts are read; an analyzer still running would otherwise
        // show up as a live device and buffer.
        for (HlvHandle h : handles_) HlvRelease(h);
        EXPECT_EQ(fake::LiveDevices(), 0);
        EXPECT_EQ(fake::LiveBuffers(), 0);
        // A test that ends before its armed allocation happens would leave the failure waiting for
        // the next test, so both switches are cleared here.
        gFailArrayBytes = gFailObjectBytes = 0;
    }

    // A null result is recorded as a failure but still stored and returned, since ASSERT cannot be
    // used in a function with a result. TearDown may pass that null on, as HlvRelease accepts it.
    HlvHandle Create() {
        HlvHandle h = HlvCreate();
        EXPECT_NE(h, nullptr);
        handles_.push_back(h);
        return h;
    }

    // For tests that need the handle gone before they end. It is taken off the list so that
    // TearDown does not release it a second time.
    void Release(HlvHandle h) {
        HlvRelease(h);
        for (auto it = handles_.begin(); it != handles_.end(); ++it) {
            if (*it == h) {
                // Erasing invalidates the iterator, so the loop has to end here.
                handles_.erase(it);
                break;
            }
        }
    }

    // A fresh analyzer started on the default device with the three bands, with one
    // frame behind it so that its bank and trackers have moved.
    HlvHandle CreateRunning() {
        // Delivers 151 samples and takes 150, so one sample is left waiting and the next frame
        // needs a new delivery. The trackers have left their starting values of 0 and 1, which
        // lets a test tell kept trackers from reset ones.
        HlvHandle h = Create();
        EXPECT_EQ(HlvStart(h, -1, kRate, 3, kThreeBands.data()), 1);
        EXPECT_TRUE(DeliverSine());
        double levels[3];
        EXPECT_EQ(HlvGetSpect(h, levels), 1);
        return h;
    }

private:
    // Handles still to be released, in order of creation; Release removes entries and TearDown
    // frees the rest.
    std::vector<HlvHandle> handles_;
};

TEST_F(AnalyzerTest, NullHandleGivesNeutralResultsAndTouchesNothing) {
    double levels[3] = {kSentinel, kSentinel, kSentinel};
    struct Case {
        const char* call;
        // Pointers, ints and calls without a result are all brought to intptr_t so that one loop
        // can compare them with 0. The void calls use the comma operator to supply that 0
        // themselves, so for them the check is only that they return.
        std::function<intptr_t()> run;
    };
    const Case cases[] = {
        {"HlvRelease", [] { return HlvRelease(nullptr), intptr_t{0}; }},
        {"HlvGetNumDevs", [] { return intptr_t{HlvGetNumDevs(nullptr)}; }},
        {"HlvGetDevName", [] { return reinterpret_cast<intptr_t>(HlvGetDevName(nullptr, 0)); }},
        {"HlvStart", [] { return intptr_t{HlvStart(nullptr, -1, kRate, 3, kThreeBands.data())}; }},
        {"HlvStartEx", [] { return intptr_t{HlvStartEx(nullptr, -1, kRate, 3, kThreeBands.data(), nullptr)}; }},
        {"HlvStop", [] { return HlvStop(nullptr), intptr_t{0}; }},
        {"HlvGetSpect", [&] { return intptr_t{HlvGetSpect(nullptr, levels)}; }},
        {"HlvGetSpect2", [&] { return intptr_t{HlvGetSpect2(nullptr, levels, 150)}; }},
        {"HlvGetFrame", [&] { return intptr_t{HlvGetFrame(nullptr, levels, levels, 150)}; }},
        {"HlvGetState", [] { return intptr_t{HlvGetState(nullptr)}; }},
    };
    // HlvStart on a running analyzer's failed capture prints a line; on a null handle it must stay
    // silent, so the output is captured over all the calls.
    testing::internal::CaptureStdout();
    for (const Case& c : cases) EXPECT_EQ(c.run(), 0) << c.call;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A null handle must be turned away before the backend is asked for anything.
    EXPECT_EQ(fake::Calls(Op::Enumerate), 0);
    EXPECT_EQ(fake::Calls(Op::Create), 0);
    for (double v : levels) EXPECT_EQ(v, kSentinel);
}

TEST_F(AnalyzerTest, DeviceNamesAtTheBounds) {
    HlvHandle h = Create();
    ASSERT_EQ(HlvGetNumDevs(h), 3);
    struct Case {
        int index;
        const char* name;  // null: none
    };
    // The alias is left out, so index 0 is "Mic A" and the three names end at index 2. Index 3 is
    // the first past the end, and the INT_MIN and INT_MAX rows catch a bounds check that looks at
    // one side only.
    const Case cases[] = {{INT_MIN, nullptr}, {-1, nullptr}, {0, "Mic A"},    {1, "Line B"},
                          {2, "Mic C"},       {3, nullptr},  {INT_MAX, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const char* name = HlvGetDevName(h, c.index);
        if (!c.name) {
            EXPECT_EQ(name, nullptr);
            continue;
        }
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name);
        // The analyzer's own string, handed out again on every call.
        EXPECT_EQ(HlvGetDevName(h, c.index), name);
    }
}

TEST_F(AnalyzerTest, StartOpensTheChosenOrTheDefaultDeviceWithAOneSecondRing) {
    struct Case {
        int index;
        int rate;
        int listed;  // the listed device expected, -1 for the default device
    };
    // Any index outside 0 to 2 means the default device, not an error: -1 and INT_MIN from below,
    // 3 and INT_MAX from above.
    const Case cases[] = {{-1, kRate, -1}, {INT_MIN, kRate, -1}, {3, 8000, -1},
                          {INT_MAX, 48000, -1}, {0, kRate, 0},   {2, 8000, 2}};
    const std::vector<fake::Device> devices = Devices();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        HlvHandle h = Create();
        ASSERT_EQ(HlvStart(h, c.index, c.rate, 1, &kOneBand), 1);
        // The default device is opened without a GUID, which leaves the choice to the platform; a
        // listed device is opened by its own.
        EXPECT_EQ(fake::LastCreateHadGuid(), c.listed >= 0);
        if (c.listed >= 0) {
            // One is added to skip the alias: listed device 2 is devices[3], "Mic C".
            EXPECT_TRUE(SameGuid(fake::LastCreateGuid(), devices[static_cast<size_t>(c.listed) + 1].guid));
        }
        EXPECT_TRUE(fake::BufferRunning());
        // One second of 16-bit mono: at 8000 Hz the ring is 16000 bytes.
        EXPECT_EQ(fake::RingSize(), 2u * static_cast<DWORD>(c.rate));
        const WAVEFORMATEX format = fake::LastRequestedFormat();
        EXPECT_EQ(format.nSamplesPerSec, static_cast<DWORD>(c.rate));
        EXPECT_EQ(format.nChannels, 1);
        EXPECT_EQ(format.wBitsPerSample, 16);
        ASSERT_EQ(Of(h)->bank.count, 1);
        // The band is designed for the rate asked for in this start: 1000 Hz at 8000 Hz gives
        // 0.125.
        EXPECT_DOUBLE_EQ(Of(h)->bank.Bands()[0].normFrequency, kOneBand / c.rate);
        Release(h);
        EXPECT_EQ(fake::LiveDevices(), 0);
    }
}

TEST_F(AnalyzerTest, SecondStartReopensCaptureAndReplacesTheBands) {
    HlvHandle h = Create();
    SpectrumAnalyzer* a = Of(h);
    // One entry more than the three bands, so that a write past the last band lands on a sentinel
    // and is seen.
    double levels[4];

    ASSERT_EQ(HlvStart(h, 0, kRate, 3, kThreeBands.data()), 1);
    ASSERT_TRUE(DeliverSine());
    std::fill(levels, levels + 4, kSentinel);
    ASSERT_EQ(HlvGetSpect(h, levels), 1);
    for (int i = 0; i < 3; ++i) EXPECT_NE(levels[i], kSentinel) << i;
    EXPECT_EQ(levels[3], kSentinel);

    ASSERT_EQ(HlvStart(h, 2, 8000, 1, &kOneBand), 1);
    EXPECT_EQ(fake::Calls(Op::Create), 2);
    EXPECT_EQ(fake::LiveDevices(), 1);
    // The first device and buffer must be gone once the second start is done; Create was called
    // twice, yet one of each is alive.
    EXPECT_EQ(fake::LiveBuffers(), 1);
    EXPECT_TRUE(fake::BufferRunning());
    EXPECT_EQ(fake::RingSize(), 16000u);
    EXPECT_TRUE(SameGuid(fake::LastCreateGuid(), Devices()[3].guid));
    // The first frame moved the offset to 300. That position belongs to the old ring, and carrying
    // it over would make the new one read from the wrong place.
    EXPECT_EQ(a->capture.readOffset, 0u);
    ASSERT_EQ(a->bank.count, 1);
    EXPECT_EQ(a->bank.Bands()[0].frequency, kOneBand);
    EXPECT_DOUBLE_EQ(a->bank.Bands()[0].normFrequency, kOneBand / 8000);
    // The bands are designed anew, so no power from the earlier run is carried into the first
    // frame.
    EXPECT_EQ(a->bank.Bands()[0].power, 0.0);

    // Only the bands of the last successful start are written.
    ASSERT_TRUE(DeliverSine());
    std::fill(levels, levels + 4, kSentinel);
    ASSERT_EQ(HlvGetSpect(h, levels), 1);
    EXPECT_NE(levels[0], kSentinel);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(levels[i], kSentinel) << i;
}

TEST_F(AnalyzerTest, StopKeepsBankAndTrackersAndStartContinuesTheTrackers) {
    HlvHandle h = CreateRunning();
    SpectrumAnalyzer* a = Of(h);
    const double low = a->levelLow;
    const double high = a->levelHigh;
    const std::vector<double> powers = Powers(a);
    // Had the trackers stayed at their starting values of 0 and 1, the checks below could not tell
    // keeping them from resetting them.
    ASSERT_NE(low, 0.0);
    ASSERT_NE(high, 1.0);

    HlvStop(h);
    // A second stop on an already stopped analyzer has to be harmless and must not disturb the
    // kept state.
    HlvStop(h);
    EXPECT_EQ(fake::LiveDevices(), 0);
    EXPECT_EQ(fake::LiveBuffers(), 0);
    double levels[3] = {kSentinel, kSentinel, kSentinel};
    EXPECT_EQ(HlvGetSpect(h, levels), 0);
    EXPECT_EQ(HlvGetSpect2(h, levels, 1), 0);
    for (double v : levels) EXPECT_EQ(v, kSentinel);
    EXPECT_EQ(a->levelLow, low);
    EXPECT_EQ(a->levelHigh, high);
    EXPECT_EQ(Powers(a), powers);

    ASSERT_EQ(HlvStart(h, -1, kRate, 3, kThreeBands.data()), 1);
    EXPECT_EQ(a->levelLow, low);
    EXPECT_EQ(a->levelHigh, high);
    // A start clears the band powers but not the trackers, so the scale carries on from where the
    // last run left it.
    EXPECT_EQ(Powers(a), std::vector<double>(3, 0.0));

    ASSERT_TRUE(DeliverSine());
    ASSERT_EQ(HlvGetSpect(h, levels), 1);
    // The band powers are read after the frame, so their logarithms are the very values the
    // trackers were moved by.
    double frameMin = std::log(a->bank.Bands()[0].power);
    double frameMax = frameMin;
    for (int i = 1; i < 3; ++i) {
        frameMin = std::min(frameMin, std::log(a->bank.Bands()[i].power));
        frameMax = std::max(frameMax, std::log(a->bank.Bands()[i].power));
    }
    // Each tracker takes 4 % of the frame's extreme and keeps 96 % of its old value. The old value
    // here is the one from before the stop, so a reset at start would miss this by far more than
    // rounding.
    EXPECT_DOUBLE_EQ(a->levelLow, frameMin * (1 - 0.96) + 0.96 * low);
    EXPECT_DOUBLE_EQ(a->levelHigh, frameMax * (1 - 0.96) + 0.96 * high);
}

TEST_F(AnalyzerTest, ReleaseWhileRunningStopsAndFreesCapture) {
    HlvHandle h = CreateRunning();
    ASSERT_TRUE(fake::BufferRunning());
    // Makes sure that the single Stop counted below comes from the release itself.
    ASSERT_EQ(fake::Calls(Op::Stop), 0);
    Release(h);
    EXPECT_EQ(fake::Calls(Op::Stop), 1);
    EXPECT_EQ(fake::LiveBuffers(), 0);
    EXPECT_EQ(fake::LiveDevices(), 0);
}

TEST_F(AnalyzerTest, FailedStartPrintsItsLineOnceAndLeavesNothingRunning) {
    struct Case {
        const char* name;
        std::function<void()> arm;
    };
    // Four cases make a call fail: the device, the buffer, and the first and the second format
    // query. In the other two the queries succeed but report something other than was asked: 48000
    // Hz for 44100, or an alignment of 4 bytes where a 16-bit mono sample has 2.
    const Case cases[] = {
        {"device", [] { fake::FailCall(Op::Create); }},
        {"ring", [] { fake::FailCall(Op::CreateBuffer); }},
        {"format query", [] { fake::FailCall(Op::GetFormat); }},
        {"block alignment query", [] { fake::FailCall(Op::GetFormat, 2); }},
        {"other rate", [] { fake::ReportFormat(48000, 0); }},
        {"other block alignment", [] { fake::ReportFormat(0, 4); }},
    };
    for (const Case& c : cases) {
        for (const bool runningBefore : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (runningBefore ? ", while running" : ", first start"));
            fake::Reset();
            fake::SetDevices(Devices());
            // The running analyzer is made before the failure is armed; the other way round its
            // own start would use the failure up.
            HlvHandle h = runningBefore ? CreateRunning() : Create();
            SpectrumAnalyzer* a = Of(h);
            // Empty on a first start and three values after a running one. The failing start asks
            // for a single band, so a bank replaced too early would show in the size alone.
            const std::vector<double> powers = Powers(a);
            const double low = a->levelLow;

            c.arm();
            testing::internal::CaptureStdout();
            EXPECT_EQ(HlvStart(h, 1, kRate, 1, &kOneBand), 0);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), kStartFailure);

            EXPECT_EQ(fake::LiveDevices(), 0);
            EXPECT_EQ(fake::LiveBuffers(), 0);
            // No buffer is left to take the samples, so the delivery itself is refused.
            EXPECT_FALSE(DeliverSine());
            double levels[3] = {kSentinel, kSentinel, kSentinel};
            EXPECT_EQ(HlvGetSpect(h, levels), 0);
            for (double v : levels) EXPECT_EQ(v, kSentinel);
            // The bank is as the last successful start and frame left it.
            EXPECT_EQ(Powers(a), powers);
            EXPECT_EQ(a->levelLow, low);
            Release(h);
        }
    }
}

TEST_F(AnalyzerTest, InvalidBandsAreRefusedBeforeCaptureIsTouched) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        int count;
        std::vector<double> frequencies;  // empty: a null array
    };
    // The bad entry stands first, in the middle or last, so a check of one position is not enough.
    // The smallest negative number rules out a tolerance around 0, and NaN needs its own care
    // because it compares false with everything, including in a test for below 0.
    const Case cases[] = {
        {"one band, no array", 1, {}},
        {"three bands, no array", 3, {}},
        {"a negative band", 3, {250.0, -1.0, 4000.0}},
        {"the smallest negative band", 1, {-std::numeric_limits<double>::denorm_min()}},
        {"minus infinity last", 2, {1000.0, -inf}},
        {"infinity", 3, {250.0, inf, 4000.0}},
        {"NaN", 3, {std::numeric_limits<double>::quiet_NaN(), 1000.0, 4000.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Reset();
        fake::SetDevices(Devices());
        HlvHandle h = Create();
        ASSERT_EQ(HlvStart(h, -1, kRate, 1, &kOneBand), 1);
        // Two frames and a sample: the first frame takes 300 of the 602 bytes, and the 302 left
        // are enough for one more frame after the refused start, without a new delivery.
        ASSERT_TRUE(DeliverSine(2));
        double levels[3] = {kSentinel, kSentinel, kSentinel};
        ASSERT_EQ(HlvGetSpect(h, levels), 1);
        SpectrumAnalyzer* a = Of(h);
        const std::vector<double> powers = Powers(a);
        const uint32_t readOffset = a->capture.readOffset;

        testing::internal::CaptureStdout();
        // Device, rate and band count all differ from what is running, so a start applied even in
        // part would show in one of the checks below.
        EXPECT_EQ(HlvStart(h, 2, 8000, c.count, c.frequencies.empty() ? nullptr : c.frequencies.data()), 0);
        // Unlike a capture that fails to open, a refused band list prints nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

        // What ran keeps running, on the same ring and the same bands.
        EXPECT_EQ(fake::Calls(Op::Create), 1);
        EXPECT_EQ(fake::LiveBuffers(), 1);
        EXPECT_TRUE(fake::BufferRunning());
        EXPECT_EQ(fake::RingSize(), 2u * kRate);
        EXPECT_EQ(a->capture.readOffset, readOffset);
        ASSERT_EQ(a->bank.count, 1);
        EXPECT_EQ(a->bank.Bands()[0].frequency, kOneBand);
        EXPECT_EQ(Powers(a), powers);

        std::fill(levels, levels + 3, kSentinel);
        // The frame takes audio delivered before the refusal and writes one level, as the old
        // single band is still in place.
        EXPECT_EQ(HlvGetSpect(h, levels), 1);
        EXPECT_NE(levels[0], kSentinel);
        EXPECT_EQ(levels[1], kSentinel);
        EXPECT_EQ(levels[2], kSentinel);
        Release(h);
    }
}

TEST_F(AnalyzerTest, StartThatCannotAllocateTheBandsStopsCapture) {
    HlvHandle h = Create();
    SpectrumAnalyzer* a = Of(h);
    // Arms a failure for an array allocation of exactly this size, three bands' worth. The switch
    // goes back to 0 when it fires, which is what the check after the start looks at.
    gFailArrayBytes = kThreeBands.size() * sizeof(BandFilter);
    testing::internal::CaptureStdout();
    EXPECT_EQ(HlvStart(h, -1, kRate, 3, kThreeBands.data()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(gFailArrayBytes, 0u) << "the band array was not allocated";
    // Capture is opened before the band array is allocated, so the failure comes with a device
    // already open, and the start has to close it again.
    EXPECT_EQ(fake::Calls(Op::Create), 1);
    EXPECT_EQ(fake::LiveDevices(), 0);
    EXPECT_EQ(fake::LiveBuffers(), 0);
    // Count and pointer must agree: a count of 3 with a null array would make the next frame read
    // through null.
    EXPECT_EQ(a->bank.count, 0);
    EXPECT_EQ(a->bank.Bands(), nullptr);
    double levels[3] = {kSentinel, kSentinel, kSentinel};
    EXPECT_EQ(HlvGetSpect(h, levels), 0);

    // Nothing is left half-made: the next start works.
    ASSERT_EQ(HlvStart(h, -1, kRate, 3, kThreeBands.data()), 1);
    EXPECT_EQ(a->bank.count, 3);
    ASSERT_TRUE(DeliverSine());
    EXPECT_EQ(HlvGetSpect(h, levels), 1);
}

TEST_F(AnalyzerTest, CreateThatCannotAllocateReturnsNull) {
    // HlvCreate is called directly rather than through Create, which would count the null expected
    // here as a failure.
    gFailObjectBytes = sizeof(SpectrumAnalyzer);
    EXPECT_EQ(HlvCreate(), nullptr);
    EXPECT_EQ(gFailObjectBytes, 0u) << "the analyzer was not allocated";
    EXPECT_EQ(fake::Calls(Op::Enumerate), 0);
}

TEST_F(AnalyzerTest, FrameNeedsMoreThanItsBytesWaitingAndTakesExactlyItsSamples) {
    struct Case {
        const char* name;
        int requested;  // 0: HlvGetSpect
        int taken;
    };
    // A frame is at most 4096 samples, so a request for 5000 takes 4096 and needs just over 8192
    // bytes waiting, not over 10000.
    const Case cases[] = {
        {"HlvGetSpect", 0, 150},
        {"one sample", 1, 1},
        {"4096 samples", 4096, 4096},
        {"5000 samples", 5000, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HlvHandle h = Create();
        SpectrumAnalyzer* a = Of(h);
        ASSERT_EQ(HlvStart(h, -1, kRate, 3, kThreeBands.data()), 1);
        double levels[3];
        const auto frame = [&] { return c.requested ? HlvGetSpect2(h, levels, c.requested) : HlvGetSpect(h, levels); };

        const std::vector<int16_t> block = Sine(1000.0, kRate, c.taken);
        // Exactly the frame's bytes are waiting, one short of what it needs, so the frame must
        // answer 0 and leave offset and powers as they were.
        ASSERT_TRUE(Deliver(block));
        EXPECT_EQ(frame(), 0);
        EXPECT_EQ(a->capture.readOffset, 0u);
        EXPECT_EQ(Powers(a), std::vector<double>(3, 0.0));

        ASSERT_TRUE(DeliverByte());
        // Seeded after the refused frame and right before the one that counts, so it makes no
        // difference whether the refusal drew any dither.
        const std::vector<int> draws = NextDither(kSeed, block.size());
        EXPECT_EQ(frame(), 1);
        EXPECT_EQ(a->capture.readOffset, 2u * static_cast<uint32_t>(c.taken));
        // The byte delivered on top is still waiting. Plain subtraction will do, as no case writes
        // more than 8193 bytes and the ring does not wrap.
        EXPECT_EQ(fake::WritePosition() - a->capture.readOffset, 1u);
        // The bank saw exactly the block taken, with its dither.
        EXPECT_EQ(Powers(a), BankPowers(kThreeBands, kRate, Dithered(block, draws)));
        Release(h);
    }
}

TEST_F(AnalyzerTest, FrameWithoutSamplesOrLevelsReturnsZeroAndConsumesNothing) {
    HlvHandle h = Create();
    SpectrumAnalyzer* a = Of(h);
    ASSERT_EQ(HlvStart(h, -1, kRate, 3, kThreeBands.data()), 1);
    // Enough audio is waiting for a frame, so each 0 below is due to the arguments and not to a
    // short ring. As no case consumes anything, this one delivery serves all of them and the real
    // frame at the end.
    ASSERT_TRUE(DeliverSine());
    double levels[3] = {kSentinel, kSentinel, kSentinel};
    struct Case {
        const char* name;
        std::function<int()> frame;
    };
    const Case cases[] = {
        {"0 samples", [&] { return HlvGetSpect2(h, levels, 0); }},
        {"-1 samples", [&] { return HlvGetSpect2(h, levels, -1); }},
        {"INT_MIN samples", [&] { return HlvGetSpect2(h, levels, INT_MIN); }},
        {"no levels", [&] { return HlvGetSpect(h, nullptr); }},
        {"no levels, 150 samples", [&] { return HlvGetSpect2(h, nullptr, 150); }},
        {"no levels and no decibels", [&] { return HlvGetFrame(h, nullptr, nullptr, 150); }},
        {"decibels, 0 samples", [&] { return HlvGetFrame(h, levels, levels, 0); }},
        {"decibels only, -1 samples", [&] { return HlvGetFrame(h, nullptr, levels, -1); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.frame(), 0) << c.name;
        EXPECT_EQ(a->capture.readOffset, 0u) << c.name;
    }
    for (double v : levels) EXPECT_EQ(v, kSentinel);
    EXPECT_EQ(Powers(a), std::vector<double>(3, 0.0));
    EXPECT_EQ(a->levelLow, 0.0);
    // The trackers are still at their starting values: a refused frame does not move the scale
    // either.
    EXPECT_EQ(a->levelHigh, 1.0);
    // The samples were there all along.
    EXPECT_EQ(HlvGetSpect(h, levels), 1);
}

TEST_F(AnalyzerTest, EmptyBankFrameReturnsOneAndWritesNothing) {
    HlvHandle h = Create();
    SpectrumAnalyzer* a = Of(h);
    // A band count of 0 or less starts with no bands, whatever the array holds.
    const double band = 1000.0;
    // The rows with an array show that the count decides: &band holds a valid band and is still
    // ignored at -1 and INT_MIN.
    const struct {
        int count;
        const double* frequencies;
    } cases[] = {{0, nullptr}, {-1, nullptr}, {-1, &band}, {INT_MIN, &band}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        ASSERT_EQ(HlvStart(h, -1, kRate, c.count, c.frequencies), 1);
        EXPECT_TRUE(fake::BufferRunning());
        EXPECT_EQ(a->bank.count, 0);
        ASSERT_TRUE(DeliverSine());
        double level = kSentinel;
        // The frame succeeds and uses up its 300 bytes although it has nothing to write, so a host
        // that asks for no bands still keeps the ring drained.
        EXPECT_EQ(HlvGetSpect(h, &level), 1);
        EXPECT_EQ(level, kSentinel);
        // 300 in every round, not a growing sum, because each start opens a new ring and reads it
        // from 0.
        EXPECT_EQ(a->capture.readOffset, 300u);
        // Without bands there is no lowest or highest log power to follow, so the scale stays at 0
        // to 1.
        EXPECT_EQ(a->levelLow, 0.0);
        EXPECT_EQ(a->levelHigh, 1.0);
    }
}

TEST_F(AnalyzerTest, OneBandFrameIsItsLogPowerAgainstTheTrackers) {
    HlvHandle h = Create();
    SpectrumAnalyzer* a = Of(h);
    ASSERT_EQ(HlvStart(h, -1, kRate, 1, &kOneBand), 1);
    ASSERT_TRUE(DeliverSine());
    double level = kSentinel;
    ASSERT_EQ(HlvGetSpect(h, &level), 1);
    // The level is built on the natural logarithm of the power as it stands after the frame.
    const double x = std::log(a->bank.Bands()[0].power);
    ASSERT_TRUE(std::isfinite(x));
    const double d = 0.96;
    EXPECT_DOUBLE_EQ(a->levelLow, x * (1 - d));
    EXPECT_DOUBLE_EQ(a->levelHigh, x * (1 - d) + d);
    // With one band both trackers move by the same x, from 0 and 1 to 0.04x and 0.04x + 0.96. The
    // span is 0.96 and the level (x - 0.04x) / 0.96, which is x itself: a log power of -5 reads -5
    // on the first frame, far outside 0 to 1.
    EXPECT_DOUBLE_EQ(level, (x - a->levelLow) / (a->levelHigh - a->levelLow));
}

// Frames of single samples that reach the bank as 0, on a bank that has seen only
// such samples: every band's state stays 0 and its power only decays by 0.99 per
// sample, so presetting the powers sets what the frames see.
class PresetPowersTest : public AnalyzerTest {
protected:
    // Takes the log powers the first frame should see and delivers audio for `frames` one-sample
    // frames. The start has to come before the powers are set, because it clears them, and the
    // frames must follow with no other call to rand.
    void StartWithPowers(const std::vector<double>& logPowers, int frames) {
        h_ = Create();
        a_ = Of(h_);
        ASSERT_EQ(HlvStart(h_, -1, kRate, 3, kThreeBands.data()), 1);
        ASSERT_EQ(logPowers.size(), 3u);
        // Divided by 0.99 in advance, since the frame's single sample multiplies the power by 0.99
        // before its logarithm is taken.
        for (int i = 0; i < 3; ++i) a_->bank.EditBands()[i].power = std::exp(logPowers[static_cast<size_t>(i)]) / 0.99;
        const auto count = static_cast<size_t>(frames);
        ASSERT_TRUE(Deliver(Undithered(std::vector<int16_t>(count, 0), NextDither(kSeed, count))));
        // A one-sample frame needs more than 2 bytes waiting; without this byte the last of the
        // frames would answer 0.
        ASSERT_TRUE(DeliverByte());
    }

    int Frame() { return HlvGetSpect2(h_, levels_, 1); }

    HlvHandle h_ = nullptr;
    SpectrumAnalyzer* a_ = nullptr;
    double levels_[3] = {kSentinel, kSentinel, kSentinel};
};

TEST_F(PresetPowersTest, ThreeBandsOnTheFirstFrame) {
    StartWithPowers({-2.0, -5.0, -1.0}, 1);
    ASSERT_EQ(Frame(), 1);
    EXPECT_NEAR(std::log(a_->bank.Bands()[1].power), -5.0, 1e-14);
    // The lowest log power is -5 and the highest -1, so low is 0.04 * -5 = -0.2 and high is 0.04 *
    // -1 + 0.96 = 0.92. The span of 1.12 divides all three levels below; the first comes to -1.8 /
    // 1.12, about -1.607.
    EXPECT_NEAR(a_->levelLow, -0.2, 1e-14);
    EXPECT_NEAR(a_->levelHigh, 0.92, 1e-14);
    EXPECT_NEAR(levels_[0], (-2.0 + 0.2) / 1.12, 1e-14);
    EXPECT_NEAR(levels_[1], (-5.0 + 0.2) / 1.12, 1e-14);
    EXPECT_NEAR(levels_[2], (-1.0 + 0.2) / 1.12, 1e-14);
}

TEST_F(PresetPowersTest, TrackersFollowOnlyFiniteLogPowers) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double power;  // not finite once its logarithm is taken
        int band;
    };
    // The logarithms come out as minus infinity, infinity and NaN. Each is tried in first place
    // and in a later one, because a search that takes its first band as the starting extreme fails
    // differently from one that meets the bad value midway.
    const Case cases[] = {
        {"zero power first", 0.0, 0},    {"zero power in the middle", 0.0, 1},
        {"infinite power first", inf, 0}, {"infinite power last", inf, 2},
        {"NaN power first", nan, 0},      {"NaN power in the middle", nan, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> logs = {-2.0, -3.0, -1.0};
        // A placeholder that keeps the vector at three entries; the band's power is overwritten
        // just below, before any frame runs.
        logs[static_cast<size_t>(c.band)] = 0.0;
        StartWithPowers(logs, 2);
        a_->bank.EditBands()[c.band].power = c.power;

        double low = 0.0;
        double high = 1.0;
        for (int frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE(frame);
            ASSERT_EQ(Frame(), 1);
            double frameMin = inf;
            double frameMax = -inf;
            for (int i = 0; i < 3; ++i) {
                if (i == c.band) continue;
                // From the second frame on the powers have decayed by a further 0.99 per frame,
                // which lowers each log power by about 0.01005.
                const double x = logs[static_cast<size_t>(i)] + frame * std::log(0.99);
                frameMin = std::min(frameMin, x);
                frameMax = std::max(frameMax, x);
            }
            // The expected trackers are carried from frame to frame, so a value spoilt in the
            // first frame would show in the second too. With band 0 left out, the first frame
            // gives low = 0.04 * -3 = -0.12 and high = 0.04 * -1 + 0.96 = 0.92.
            low = 0.04 * frameMin + 0.96 * low;
            high = 0.04 * frameMax + 0.96 * high;
            EXPECT_NEAR(a_->levelLow, low, 1e-12);
            EXPECT_NEAR(a_->levelHigh, high, 1e-12);
            for (int i = 0; i < 3; ++i) {
                // Only the other two bands must read finite; the level of the band with the bad
                // power is left open.
                if (i == c.band) continue;
                EXPECT_TRUE(std::isfinite(levels_[i])) << i;
            }
        }
        Release(h_);
    }
}

TEST_F(AnalyzerTest, SilentFrameOnAFreshBankLeavesTheTrackers) {
    HlvHandle h = Create();
    SpectrumAnalyzer* a = Of(h);
    ASSERT_EQ(HlvStart(h, -1, kRate, 3, kThreeBands.data()), 1);
    // After its dither this block is all zeros. The sine behind it supplies the extra bytes the
    // silent frame needs, and then the whole of the second frame.
    ASSERT_TRUE(Deliver(Undithered(std::vector<int16_t>(150, 0), NextDither(kSeed, 150))));
    ASSERT_TRUE(DeliverSine());
    double levels[3];
    ASSERT_EQ(HlvGetSpect(h, levels), 1);
    // Zero input on zero state leaves the powers at exactly 0. Their logarithms are minus
    // infinity, so no band is left to move the trackers.
    EXPECT_EQ(Powers(a), std::vector<double>(3, 0.0));
    EXPECT_EQ(a->levelLow, 0.0);
    EXPECT_EQ(a->levelHigh, 1.0);

    ASSERT_EQ(HlvGetSpect(h, levels), 1);
    EXPECT_TRUE(std::isfinite(a->levelLow));
    EXPECT_TRUE(std::isfinite(a->levelHigh));
    // The quietest band's power lies below 1, so its negative logarithm pulls the tracker down
    // from 0. The silent frame before has not blocked it.
    EXPECT_LT(a->levelLow, 0.0);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(levels[i])) << i;
}

TEST_F(AnalyzerTest, DitherHoldsFullScaleSamplesAtTheLimits) {
    HlvHandle h = Create();
    SpectrumAnalyzer* a = Of(h);
    ASSERT_EQ(HlvStart(h, -1, kRate, 3, kThreeBands.data()), 1);
    // The draws must be known before the block can be built around them. The call also leaves rand
    // seeded, so nothing may draw before the frame.
    const std::vector<int> draws = NextDither(kSeed, 150);
    // Full scale in the direction of each draw: every +1 meets 32767 and every -1
    // meets -32768, so held at the limits the dither leaves the block as it is.
    std::vector<int16_t> block(draws.size());
    std::vector<int16_t> wrapped(draws.size());
    int up = 0;
    int down = 0;
    for (size_t i = 0; i < draws.size(); ++i) {
        // A draw of 0 pushes neither way, so those samples alternate between the limits by their
        // index.
        const bool top = draws[i] > 0 || (draws[i] == 0 && i % 2 == 0);
        block[i] = static_cast<int16_t>(top ? INT16_MAX : INT16_MIN);
        up += draws[i] > 0;
        down += draws[i] < 0;
        // What plain 16-bit arithmetic would make of the block: 32767 + 1 turns into -32768 and
        // -32768 - 1 into 32767. A draw of 0 changes nothing.
        wrapped[i] = static_cast<int16_t>(draws[i] > 0 ? INT16_MIN : draws[i] < 0 ? INT16_MAX : block[i]);
    }
    // Both directions have to occur in the 150 draws, or one of the two limits would go untried.
    ASSERT_GT(up, 0);
    ASSERT_GT(down, 0);
    ASSERT_TRUE(Deliver(block));
    ASSERT_TRUE(DeliverByte());
    double levels[3];
    ASSERT_EQ(HlvGetSpect(h, levels), 1);

    const std::vector<double> held = BankPowers(kThreeBands, kRate, block);
    const std::vector<double> ifWrapped = BankPowers(kThreeBands, kRate, wrapped);
    EXPECT_EQ(Powers(a), held);
    // Shows that the comparison above can fail: in every band the wrapped block gives a different
    // power from the held one.
    for (size_t i = 0; i < held.size(); ++i) EXPECT_NE(held[i], ifWrapped[i]) << i;
}

TEST_F(AnalyzerTest, ReferenceRunWithoutDither) {
    HlvHandle h = Create();
    SpectrumAnalyzer* a = Of(h);
    ASSERT_EQ(HlvStart(h, -1, kRate, 3, kThreeBands.data()), 1);
    // The three frames' samples, delivered so that after the dither the bank sees the
    // sine itself.
    const std::vector<int16_t> sine = Sine(1000.0, kRate, 450);
    // Three frames of 150 are cut from one continuous sine, so filter state and trackers carry
    // over from each frame to the next and the expected values hold only in this order.
    ASSERT_TRUE(Deliver(Undithered(sine, NextDither(kSeed, sine.size()))));
    ASSERT_TRUE(DeliverByte());

    // Expected values are kept as printed text of at most seven significant digits and compared
    // through EXPECT_PRINTED.
    struct Frame {
        const char* levels[3];
    };
    const Frame frames[] = {
        {{"-6.647227", "0.8987615", "-2.527328"}},
        {{"-3.032758", "2.712766", "-2.676499"}},
        {{"-1.878774", "2.966756", "-2.678844"}},
    };
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f + 1);
        double levels[3] = {kSentinel, kSentinel, kSentinel};
        ASSERT_EQ(HlvGetSpect(h, levels), 1);
        // The first frame can be followed by hand: ln 7.329194e-05 is about -9.521, 4 % of that is
        // the low tracker of -0.3808, and (-9.521 + 0.3808) / (0.9942 + 0.3808) gives the first
        // level, about -6.647.
        if (f == 0) {
            EXPECT_PRINTED(a->bank.Bands()[0].power, "7.329194e-05");
            EXPECT_PRINTED(a->bank.Bands()[1].power, "2.351357");
            EXPECT_PRINTED(a->bank.Bands()[2].power, "0.02115193");
            EXPECT_PRINTED(a->levelLow, "-0.3808424");
            EXPECT_PRINTED(a->levelHigh, "0.9941997");
        }
        for (int i = 0; i < 3; ++i) EXPECT_PRINTED(levels[i], frames[f].levels[i]);
    }
    EXPECT_PRINTED(a->levelLow, "-0.8346507");
    EXPECT_PRINTED(a->levelHigh, "1.290683");
    EXPECT_EQ(fake::WritePosition() - a->capture.readOffset, 1u);
}

// --- Decibels -----------------------------------------------------------------------

// What one way of taking frames gives on the stream of `frames` 150-sample frames of
// `samples`, with the dither drawn from one seed: every frame's levels, decibels and
// trackers, as bits.
struct FrameRun {
    // Flat lists: band b of frame f is at f * bands + b in levels and decibels, and trackers holds
    // low then high for each frame. All three are empty if the start failed.
    std::vector<double> levels, decibels, trackers;
};

// Chooses the exported function and which of its two output arrays is given; the array left out is
// passed as null and its list keeps the sentinel.
enum class Way { Spect2, Both, LevelsOnly, DecibelsOnly };

// Resets the backend and releases its own handle, because the tests that use it run without the
// fixture. `samples` must hold at least 150 * frames + 1 entries, the last being the one kept
// ahead.
FrameRun RunFrames(Way way, const std::vector<double>& bands, const std::vector<int16_t>& samples, int frames) {
    fake::Reset();
    fake::SetDevices(Devices());
    FrameRun run;
    HlvHandle h = HlvCreate();
    const int n = static_cast<int>(bands.size());
    if (!h || HlvStart(h, -1, kRate, n, bands.data()) != 1) {
        ADD_FAILURE() << "no start";
        HlvRelease(h);
        return run;
    }
    // Frame by frame, and one sample ahead: the ring holds only a second.
    EXPECT_TRUE(fake::Deliver(samples.data(), sizeof(int16_t)));
    // Seeded after the start and before the first frame, so every way of taking frames draws the
    // same dither and the runs can be compared bit for bit.
    std::srand(kSeed);
    const SpectrumAnalyzer* a = Of(h);
    for (int f = 0; f < frames; ++f) {
        // With the sample sent ahead this leaves 151 waiting, 302 bytes against the 300 the frame
        // must exceed. The frame takes 150 and the last one again serves as the sample ahead.
        EXPECT_TRUE(fake::Deliver(&samples[static_cast<size_t>(f) * 150 + 1], 150 * sizeof(int16_t)));
        std::vector<double> levels(bands.size(), kSentinel), decibels(bands.size(), kSentinel);
        int got = 0;
        switch (way) {
            case Way::Spect2: got = HlvGetSpect2(h, levels.data(), 150); break;
            case Way::Both: got = HlvGetFrame(h, levels.data(), decibels.data(), 150); break;
            case Way::LevelsOnly: got = HlvGetFrame(h, levels.data(), nullptr, 150); break;
            case Way::DecibelsOnly: got = HlvGetFrame(h, nullptr, decibels.data(), 150); break;
        }
        EXPECT_EQ(got, 1) << f;
        run.levels.insert(run.levels.end(), levels.begin(), levels.end());
        run.decibels.insert(run.decibels.end(), decibels.begin(), decibels.end());
        run.trackers.push_back(a->levelLow);
        run.trackers.push_back(a->levelHigh);
    }
    HlvRelease(h);
    return run;
}

// Stricter than ==, which takes 0 and -0 as equal, and usable with NaN, which == never matches.
bool SameBits(const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

TEST(AnalyzerDecibels, FrameGivesTheLevelsAndTrackersOfGetSpect2BitForBit) {
    // Two tones and their sum swept in level, over bands on and off them.
    const std::vector<double> bands = {63.0, 250.0, 1000.0, 4000.0, 12000.0};
    constexpr int kFrames = 60;
    std::vector<int16_t> samples = Sine(1000.0, kRate, 150 * kFrames + 1, 0, 20000.0);
    const std::vector<int16_t> low = Sine(250.0, kRate, 150 * kFrames + 1, 0, 9000.0);
    // Both tones rise in a straight line from silence to full level. Their sum peaks at 29000 at
    // most, so it fits in 16 bits.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>((samples[i] + low[i]) * static_cast<double>(i) /
                                          static_cast<double>(samples.size()));
    const FrameRun spect2 = RunFrames(Way::Spect2, bands, samples, kFrames);
    const FrameRun both = RunFrames(Way::Both, bands, samples, kFrames);
    const FrameRun levelsOnly = RunFrames(Way::LevelsOnly, bands, samples, kFrames);
    const FrameRun decibelsOnly = RunFrames(Way::DecibelsOnly, bands, samples, kFrames);
    // Two failed runs would both be empty and compare equal; the size check rules that out.
    ASSERT_EQ(spect2.levels.size(), bands.size() * kFrames);
    EXPECT_TRUE(SameBits(both.levels, spect2.levels));
    EXPECT_TRUE(SameBits(levelsOnly.levels, spect2.levels));
    for (const FrameRun* run : {&both, &levelsOnly, &decibelsOnly})
        EXPECT_TRUE(SameBits(run->trackers, spect2.trackers));
    // The decibels do not depend on whether the levels are asked for too; where none
    // are asked for, none are written.
    EXPECT_TRUE(SameBits(decibelsOnly.decibels, both.decibels));
    // The sentinel in every place shows that no frame wrote to the array it was not given.
    EXPECT_EQ(decibelsOnly.levels, std::vector<double>(spect2.levels.size(), kSentinel));
    EXPECT_EQ(levelsOnly.decibels, std::vector<double>(spect2.levels.size(), kSentinel));
    for (double db : both.decibels) EXPECT_TRUE(std::isfinite(db));
}

TEST(AnalyzerDecibels, FullScaleSineReadsZeroDecibelsInItsBandAfterTheDither) {
    // A second of a full-scale 1 kHz sine and one 6 dB down, each averaged over its
    // last half second; the other bands read far lower.
    const std::vector<double> bands = {250.0, 1000.0, 4000.0};
    // 294 frames, exactly one second. The averages below run over the last 147, after the bands
    // have had half a second to settle.
    constexpr int kFrames = kRate / 150;
    for (const double amplitude : {32767.0, 32767.0 / 2}) {
        SCOPED_TRACE(amplitude);
        const FrameRun run = RunFrames(Way::DecibelsOnly, bands, Sine(1000.0, kRate, 150 * kFrames + 1, 0, amplitude),
                                       kFrames);
        ASSERT_EQ(run.decibels.size(), bands.size() * kFrames);
        std::vector<double> sum(bands.size(), 0.0);
        // The decibels are turned back into powers before averaging; a mean of the decibel values
        // themselves would read low wherever the power ripples.
        for (int f = kFrames / 2; f < kFrames; ++f)
            for (size_t b = 0; b < bands.size(); ++b)
                sum[b] += std::pow(10.0, run.decibels[static_cast<size_t>(f) * bands.size() + b] / 10.0);
        // 0 dB for full scale and about -6.02 dB for half of it, so the reading must follow the
        // level of the tone as well as its reference.
        const double expected = 20.0 * std::log10(amplitude / 32767.0);
        EXPECT_NEAR(10.0 * std::log10(sum[1] / (kFrames - kFrames / 2)), expected, 0.25);
        EXPECT_LT(10.0 * std::log10(sum[0] / (kFrames - kFrames / 2)), expected - 40.0);
        EXPECT_LT(10.0 * std::log10(sum[2] / (kFrames - kFrames / 2)), expected - 40.0);
    }
}

TEST_F(PresetPowersTest, DecibelsStopAtMinus200AndStayFiniteForEveryFinitePower) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double power;  // before the frame, which multiplies it by 0.99
        bool floor;    // reads -200 exactly
        bool finite;
    };
    // The smallest subnormal is about -3233 dB before the reference is taken off, far below the
    // floor. The largest finite power stays finite because the frame only multiplies it by 0.99.
    const Case cases[] = {
        {"zero", 0.0, true, true},
        {"smallest subnormal", std::numeric_limits<double>::denorm_min(), true, true},
        {"far below the floor", 1e-30, true, true},
        {"largest finite", std::numeric_limits<double>::max(), false, true},
        {"infinite", inf, false, false},
        {"NaN", nan, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartWithPowers({-2.0, -3.0, -1.0}, 1);
        // Set after StartWithPowers, whose own value for this band it replaces. The neighbours
        // keep theirs and show that one extreme power does not reach their readings.
        a_->bank.EditBands()[1].power = c.power;
        double decibels[3] = {kSentinel, kSentinel, kSentinel};
        ASSERT_EQ(HlvGetFrame(h_, levels_, decibels, 1), 1);
        if (c.floor) {
            EXPECT_EQ(decibels[1], -200.0);
        } else if (!std::isnan(c.power)) {
            EXPECT_GT(decibels[1], -200.0);
        } else {
            EXPECT_TRUE(std::isnan(decibels[1]));
        }
        EXPECT_EQ(std::isfinite(decibels[1]), c.finite);
        // The bands on either side: their power in dB of their own reference.
        for (int i : {0, 2})
            EXPECT_NEAR(decibels[i], 10.0 * std::log10(a_->bank.Bands()[i].power) - a_->bank.FullScaleDb(i), 1e-9);
        Release(h_);
    }
}

// --- The first frames --------------------------------------------------------------------

// The scale starts at 0..1 and moves 4 % a frame: in the first frames of an ordinary
// tone the levels lie tens outside 0..1, as the header says; after 170 or so frames
// of a steady tone they lie close to it.
TEST_F(AnalyzerTest, FirstFramesLieFarOutsideTheScaleUntilItHasCaughtUp) {
    HlvHandle h = Create();
    // The ten octave bands of a bar display.
    const double bands[10] = {31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    ASSERT_EQ(HlvStart(h, -1, kRate, 10, bands), 1);
    constexpr int kFrames = 300;
    // 45001 samples are more than the one-second ring of 44100 holds, so they go in frame by frame
    // behind one sample sent ahead.
    const std::vector<int16_t> samples = Sine(1000.0, kRate, 150 * kFrames + 1);
    ASSERT_TRUE(fake::Deliver(samples.data(), sizeof(int16_t)));
    double farthest = 0.0;
    double laterLow = 1.0, laterHigh = 0.0;
    for (int f = 0; f < kFrames; ++f) {
        ASSERT_TRUE(fake::Deliver(&samples[static_cast<size_t>(f) * 150 + 1], 150 * sizeof(int16_t)));
        double levels[10];
        ASSERT_EQ(HlvGetSpect(h, levels), 1);
        for (double v : levels) {
            // After 20 frames 0.96^20, about 44 %, of the starting scale still remains; after 200
            // it is under 0.03 %. The frames in between are not judged.
            if (f < 20) farthest = std::max(farthest, std::fabs(v));
            if (f >= 200) {
                laterLow = std::min(laterLow, v);
                laterHigh = std::max(laterHigh, v);
            }
        }
    }
    EXPECT_GT(farthest, 10.0);
    // The lowest band is still settling (a second at 31.5 Hz): a little outside.
    EXPECT_GT(laterLow, -0.25);
    EXPECT_LT(laterHigh, 1.25);
}

// --- One band --------------------------------------------------------------------------

TEST_F(AnalyzerTest, OneBandScaleClosesToLevelsOfZeroOrOneInsteadOfGrowingToNaN) {
    HlvHandle h = Create();
    SpectrumAnalyzer* a = Of(h);
    ASSERT_EQ(HlvStart(h, -1, kRate, 1, &kOneBand), 1);
    // Ten seconds of a 1 kHz tone whose level wavers, so that the band's power moves
    // from frame to frame as music does.
    constexpr int kFrames = 10 * kRate / 150;
    // 2940 frames. The factor applied to the tone swings between 0.2 and 1.0 about every 126
    // frames, so the log power keeps passing above and below trackers that lag behind it.
    std::vector<int16_t> samples = Sine(1000.0, kRate, 150 * kFrames + 1);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(samples[i] * (0.6 + 0.4 * std::sin(static_cast<double>(i) / 3000.0)));
    ASSERT_TRUE(fake::Deliver(samples.data(), sizeof(int16_t)));
    int closedFrom = 0;
    int ones = 0;
    for (int f = 1; f <= kFrames; ++f) {
        ASSERT_TRUE(fake::Deliver(&samples[static_cast<size_t>(f - 1) * 150 + 1], 150 * sizeof(int16_t)));
        double level = kSentinel;
        ASSERT_EQ(HlvGetSpect(h, &level), 1);
        ASSERT_TRUE(std::isfinite(level)) << "frame " << f;
        // Both trackers take the same log power each frame, so it cancels out of their difference:
        // the span is 0.96^f after f frames, whatever the signal does.
        const double span = a->levelHigh - a->levelLow;
        if (span >= 1e-3) continue;
        if (closedFrom == 0) closedFrom = f;
        const double x = std::log(a->bank.Bands()[0].power);
        // Below a span of 1e-3 the quotient gives way to a choice: 1 when the log power is at or
        // above the middle of the scale, otherwise 0. Dividing would sooner or later meet 0 / 0.
        ASSERT_EQ(level, x >= a->levelLow + 0.5 * span ? 1.0 : 0.0) << "frame " << f;
        ones += level == 1.0;
    }
    // The trackers meet at 0.96 a frame: 0.96^170 < 1e-3.
    EXPECT_GT(closedFrom, 160);
    EXPECT_LE(closedFrom, 171);
    // Together with the next check this shows that the closed scale gives both answers as the tone
    // wavers and does not stick at one.
    EXPECT_GT(ones, 0);
    EXPECT_LT(ones, kFrames - closedFrom);
}

// --- State -------------------------------------------------------------------------------

TEST_F(AnalyzerTest, StateFollowsStartStopAndThePlatformsFailures) {
    HlvHandle h = Create();
    double levels[3];
    // The states met here are 0 for stopped, 1 for running and 2 for lost.
    EXPECT_EQ(HlvGetState(h), 0);
    ASSERT_EQ(HlvStart(h, -1, kRate, 3, kThreeBands.data()), 1);
    EXPECT_EQ(HlvGetState(h), 1);
    HlvStop(h);
    EXPECT_EQ(HlvGetState(h), 0);

    // Each operation a frame or the state asks of a running ring: its failure is a
    // loss, after which frames stop however much audio waits, and the ring is asked
    // nothing more, until a new start.
    struct Case {
        const char* name;
        Op op;
        bool byState;  // seen by HlvGetState itself rather than by a frame
    };
    // A frame asks for the ring's size, its position and then a lock on it, and a failure at any
    // of the three counts as a loss. The state asks for the position on its own, so the last case
    // leaves out the frame.
    const Case cases[] = {
        {"size in a frame", Op::GetCaps, false},
        {"position in a frame", Op::GetPosition, false},
        {"lock in a frame", Op::Lock, false},
        {"position asked by the state", Op::GetPosition, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(HlvStart(h, -1, kRate, 3, kThreeBands.data()), 1);
        // Three frames and a sample. After one frame 602 bytes are still waiting, so the zeros
        // that follow come from the loss and not from a lack of audio.
        ASSERT_TRUE(DeliverSine(3));
        ASSERT_EQ(HlvGetSpect(h, levels), 1);
        EXPECT_EQ(HlvGetState(h), 1);
        fake::FailCall(c.op);
        // In the byState case a frame here would use up the armed failure before HlvGetState could
        // meet it.
        if (!c.byState) {
            EXPECT_EQ(HlvGetSpect(h, levels), 0);
        }
        EXPECT_EQ(HlvGetState(h), 2);
        // Taken once the loss is known; the count must not rise through two more frames and
        // another state query.
        const int calls = fake::Calls(Op::GetCaps) + fake::Calls(Op::GetPosition) + fake::Calls(Op::Lock);
        EXPECT_EQ(HlvGetFrame(h, levels, levels, 150), 0);
        EXPECT_EQ(HlvGetSpect(h, levels), 0);
        EXPECT_EQ(HlvGetState(h), 2);
        EXPECT_EQ(fake::Calls(Op::GetCaps) + fake::Calls(Op::GetPosition) + fake::Calls(Op::Lock), calls);
        // An unlock that fails after the data was copied is no loss.
        ASSERT_EQ(HlvStart(h, -1, kRate, 3, kThreeBands.data()), 1);
        EXPECT_EQ(HlvGetState(h), 1);
        // Two frames' worth, so that a full frame is still waiting after the one whose unlock
        // fails.
        ASSERT_TRUE(DeliverSine(2));
        fake::FailCall(Op::Unlock);
        // The frame is given up and answers 0, but the failure touches this one frame only: the
        // state stays 1 and the next frame succeeds.
        EXPECT_EQ(HlvGetSpect(h, levels), 0);
        EXPECT_EQ(HlvGetState(h), 1);
        EXPECT_EQ(HlvGetSpect(h, levels), 1);
    }

    // A start that fails leaves nothing running, whatever ran before.
    ASSERT_EQ(HlvGetState(h), 1);
    fake::FailCall(Op::CreateBuffer);
    testing::internal::CaptureStdout();
    EXPECT_EQ(HlvStart(h, -1, kRate, 3, kThreeBands.data()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kStartFailure);
    // A failed start reads as stopped, not as lost, although the analyzer was running just before.
    EXPECT_EQ(HlvGetState(h), 0);
}

TEST_F(AnalyzerTest, StateTurnsLostWhenNoAudioArrivesForTwoSecondsOfPolling) {
    HlvHandle h = Create();
    double levels[3];
    ASSERT_EQ(HlvStart(h, -1, kRate, 3, kThreeBands.data()), 1);
    // A host polling every 100 ms that gets audio for a second, then none.
    for (int poll = 0; poll < 10; ++poll) {
        fake::AdvanceClock(100);
        // 4351 samples, nearly the 100 ms the clock has moved. The loop below takes 29 frames and
        // leaves one sample per poll, so at the end ten samples are waiting, too few for a frame.
        ASSERT_TRUE(DeliverSine(29));
        while (HlvGetSpect(h, levels)) {
        }
        EXPECT_EQ(HlvGetState(h), 1);
    }
    int lostAfter = 0;
    // The limit of 30 polls ends the loop if the loss is never reported, and lostAfter then stays
    // 0 and fails the check.
    for (int poll = 1; poll <= 30 && lostAfter == 0; ++poll) {
        fake::AdvanceClock(100);
        EXPECT_EQ(HlvGetSpect(h, levels), 0);
        // The state is asked on every poll, as a host would; the poll that first sees 2 is kept
        // and ends the loop.
        if (HlvGetState(h) == 2) lostAfter = poll;
    }
    // 20 polls of 100 ms are the two seconds, counted from the last poll that found new audio.
    EXPECT_EQ(lostAfter, 20);
    ASSERT_TRUE(DeliverSine(2));
    // Audio that comes back after the loss is not taken up again, though the ring accepts it; only
    // the new start below returns the state to 1.
    EXPECT_EQ(HlvGetSpect(h, levels), 0);
    ASSERT_EQ(HlvStart(h, -1, kRate, 3, kThreeBands.data()), 1);
    EXPECT_EQ(HlvGetState(h), 1);
}

}  // namespace
}  // namespace halvane
