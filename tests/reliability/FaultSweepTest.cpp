// Fault sweep: every platform operation of the capture device is made to fail at
// each of its calls in one cycle of the exported functions (create, start, frames,
// stop, start, frames, release). Each case checks every result against what the
// documented behaviour gives for that fault, that the analyzer holds open exactly
// what a running capture holds after every step, that nothing is left open at the
// end (and, in the sanitizer build, nothing leaks), and that an analyzer started
// afterwards works.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Signals.h"
#include "analyzer/Analyzer.h"
#include "halvane.h"
#include "platform/fake/FakeDirectSound.h"

namespace halvane {
namespace {

using fake::Op;

constexpr int kRate = 44100;
constexpr uint32_t kRingBytes = 2 * kRate;
constexpr int kFrameSamples = 150;
constexpr uint32_t kFrameBytes = 2 * kFrameSamples;
// Each run delivers three frames and one byte more, then asks for four: without a
// fault the last one finds too little waiting.
constexpr int kFramesDelivered = 3;
constexpr int kFramesAsked = 4;
constexpr double kSentinel = -12345.0;
constexpr size_t kLevelGuard = 2;
const std::vector<double> kBands = {250.0, 1000.0, 4000.0};
constexpr int kListedDevices = 3;  // Devices() without the default device's alias
const char kStartFailure[] = "fail to DSCapture::Start()\n";

constexpr size_t kOps = static_cast<size_t>(Op::Count);

struct FaultPoint {
    Op op;
    int call;  // 1 = the first call of `op` in the cycle
};

// The platform as the documented behaviour sees it: each call of an operation is
// numbered, and the one call named by the fault fails.
class Platform {
public:
    explicit Platform(std::optional<FaultPoint> fault) : fault_(fault) {}

    // Counts a call of `op`; true when it succeeds.
    bool Call(Op op) {
        const int call = ++calls_[static_cast<size_t>(op)];
        return !(fault_ && fault_->op == op && fault_->call == call);
    }
    int Calls(Op op) const { return calls_[static_cast<size_t>(op)]; }

private:
    std::optional<FaultPoint> fault_;
    std::array<int, kOps> calls_{};
};

// What the analyzer does with each exported call, and which platform calls it makes
// on the way, as documented: a start closes what is open, opens the device and the
// ring, checks the ring's rate and block alignment (one format query each) and
// starts it, closing everything again when any of that fails; a frame asks for the
// ring's size and read position, needs strictly more than its bytes waiting, locks
// the span, copies it and unlocks it.
class Expected {
public:
    explicit Expected(std::optional<FaultPoint> fault) : platform_(fault) {}

    // The number of devices listed.
    int Create() { return platform_.Call(Op::Enumerate) ? kListedDevices : 0; }

    bool Start() {
        Close();
        if (!platform_.Call(Op::Create)) return false;
        if (!platform_.Call(Op::CreateBuffer)) return false;
        if (!platform_.Call(Op::GetFormat) || !platform_.Call(Op::GetFormat)) {
            platform_.Call(Op::Stop);  // the ring is closed again
            return false;
        }
        // The new ring is read from its beginning; one that does not start is closed
        // again: it would never deliver.
        readOffset_ = 0;
        if (!platform_.Call(Op::Start)) {
            platform_.Call(Op::Stop);
            return false;
        }
        running_ = true;
        waiting_ = 0;
        return true;
    }

    bool Deliver(uint32_t bytes) {
        if (running_) waiting_ += bytes;
        return running_;
    }

    // 1 or 0, and whether the frame's samples were consumed.
    int Frame(bool& consumed) {
        consumed = false;
        if (!running_) return 0;
        if (!platform_.Call(Op::GetCaps)) return 0;
        if (!platform_.Call(Op::GetPosition)) return 0;
        if (waiting_ <= kFrameBytes) return 0;
        if (!platform_.Call(Op::Lock)) return 0;
        consumed = true;
        waiting_ -= kFrameBytes;
        readOffset_ = (readOffset_ + kFrameBytes) % kRingBytes;
        return platform_.Call(Op::Unlock) ? 1 : 0;
    }

    void Stop() { Close(); }
    void Release() { Close(); }

    bool running() const { return running_; }
    uint32_t readOffset() const { return readOffset_; }
    const Platform& platform() const { return platform_; }

private:
    void Close() {
        if (running_) platform_.Call(Op::Stop);
        running_ = false;
    }

    Platform platform_;
    bool running_ = false;
    uint32_t waiting_ = 0;
    uint32_t readOffset_ = 0;
};

// The platform's list: the default device's alias, then three devices.
std::vector<fake::Device> Devices() {
    fake::Device primary = fake::MakeDevice(0, "Primary Sound Capture Driver");
    primary.primary = true;
    return {primary, fake::MakeDevice(1, "Mic A"), fake::MakeDevice(2, "Line B"),
            fake::MakeDevice(3, "Mic C")};
}

// Three frames of a 1000 Hz sine and one byte more.
std::vector<unsigned char> RunAudio() {
    const std::vector<int16_t> sine = test::Sine(1000.0, kRate, kFramesDelivered * kFrameSamples);
    std::vector<unsigned char> bytes(sine.size() * sizeof(int16_t) + 1, 0);
    std::memcpy(bytes.data(), sine.data(), sine.size() * sizeof(int16_t));
    return bytes;
}

const SpectrumAnalyzer* Of(HlvHandle h) {
    return reinterpret_cast<const SpectrumAnalyzer*>(h);
}

// Runs the cycle through the exported functions. With `expected`, checks every
// result and the fake's holdings against it after each step; without, only runs it.
class Cycle {
public:
    explicit Cycle(Expected* expected) : expected_(expected) {}

    void Run() {
        h_ = HlvCreate();
        if (expected_) {
            ASSERT_NE(h_, nullptr);
        }
        if (!h_) return;
        devices_ = HlvGetNumDevs(h_);
        if (expected_) {
            EXPECT_EQ(devices_, expected_->Create());
        }
        CheckHoldings("after HlvCreate");

        RunCapture(0, "first run, device 0");
        HlvStop(h_);
        if (expected_) expected_->Stop();
        CheckHoldings("after HlvStop");
        RunCapture(-1, "second run, default device");

        HlvRelease(h_);
        h_ = nullptr;
        if (!expected_) return;
        expected_->Release();
        EXPECT_EQ(fake::LiveDevices(), 0) << "after HlvRelease";
        EXPECT_EQ(fake::LiveBuffers(), 0) << "after HlvRelease";
    }

private:
    void RunCapture(int deviceIndex, const char* name) {
        // No trace while only counting calls: that happens before any test runs.
        std::optional<::testing::ScopedTrace> trace;
        if (expected_) trace.emplace(__FILE__, __LINE__, name);
        if (expected_) testing::internal::CaptureStdout();
        const int started = HlvStart(h_, deviceIndex, kRate, static_cast<int>(kBands.size()), kBands.data());
        if (expected_) {
            const std::string printed = testing::internal::GetCapturedStdout();
            const bool ok = expected_->Start();
            EXPECT_EQ(started, ok ? 1 : 0);
            EXPECT_EQ(printed, ok ? "" : kStartFailure);
            // A device index beyond the list, as after a failed listing, opens the default device.
            if (started == 1) {
                EXPECT_EQ(fake::LastCreateHadGuid(), deviceIndex >= 0 && deviceIndex < devices_);
            }
        }
        CheckHoldings("after HlvStart");

        const std::vector<unsigned char> audio = RunAudio();
        const bool delivered = fake::Deliver(audio.data(), audio.size());
        if (expected_) {
            EXPECT_EQ(delivered, expected_->Deliver(static_cast<uint32_t>(audio.size())));
        }

        for (int frame = 1; frame <= kFramesAsked; ++frame) {
            std::vector<double> levels(kBands.size() + kLevelGuard, kSentinel);
            const int result = HlvGetSpect(h_, levels.data());
            if (!expected_) continue;
            SCOPED_TRACE("frame " + std::to_string(frame));
            bool consumed = false;
            EXPECT_EQ(result, expected_->Frame(consumed));
            EXPECT_EQ(Of(h_)->capture.readOffset, expected_->readOffset())
                << (consumed ? "consumed" : "not consumed");
            for (size_t i = 0; i < levels.size(); ++i) {
                if (result == 1 && i < kBands.size()) {
                    EXPECT_TRUE(std::isfinite(levels[i])) << "band " << i;
                } else {
                    EXPECT_EQ(levels[i], kSentinel) << "level " << i;
                }
            }
            CheckHoldings("after HlvGetSpect");
        }
    }

    // A running analyzer holds one device and one ring; any other holds nothing.
    void CheckHoldings(const char* when) const {
        if (!expected_) return;
        const int open = expected_->running() ? 1 : 0;
        EXPECT_EQ(fake::LiveDevices(), open) << when;
        EXPECT_EQ(fake::LiveBuffers(), open) << when;
    }

    Expected* expected_;
    HlvHandle h_ = nullptr;
    int devices_ = 0;
};

// The calls each operation gets in a cycle without faults: one fault point each.
std::vector<FaultPoint> FaultPoints() {
    fake::Reset();
    fake::SetDevices(Devices());
    Cycle(nullptr).Run();
    std::vector<FaultPoint> points;
    for (size_t i = 0; i < kOps; ++i) {
        const Op op = static_cast<Op>(i);
        for (int call = 1; call <= fake::Calls(op); ++call) points.push_back({op, call});
    }
    fake::Reset();
    return points;
}

TEST(FaultSweep, CycleWithoutFaultsMakesTheDocumentedCalls) {
    fake::Reset();
    fake::SetDevices(Devices());
    Expected expected(std::nullopt);
    Cycle(&expected).Run();
    size_t points = 0;
    for (size_t i = 0; i < kOps; ++i) {
        const Op op = static_cast<Op>(i);
        EXPECT_EQ(fake::Calls(op), expected.platform().Calls(op)) << fake::OpName(op);
        points += static_cast<size_t>(fake::Calls(op));
    }
    // Every operation the capture device uses is called at least once, so the sweep
    // reaches all of them.
    for (size_t i = 0; i < kOps; ++i)
        EXPECT_GT(fake::Calls(static_cast<Op>(i)), 0) << fake::OpName(static_cast<Op>(i));
    std::printf("fault sweep: %zu fault points\n", points);
}

class FaultSweep : public ::testing::TestWithParam<FaultPoint> {};

TEST_P(FaultSweep, CycleAnswersTheFaultAndRecovers) {
    const FaultPoint fault = GetParam();
    fake::Reset();
    fake::SetDevices(Devices());
    fake::FailCall(fault.op, fault.call);
    Expected expected(fault);
    Cycle(&expected).Run();
    // The fault was reached, and after it the cycle made the calls documented for it.
    EXPECT_GE(fake::Calls(fault.op), fault.call);
    for (size_t i = 0; i < kOps; ++i) {
        const Op op = static_cast<Op>(i);
        EXPECT_EQ(fake::Calls(op), expected.platform().Calls(op)) << fake::OpName(op);
    }

    // A fresh analyzer on the same platform starts and produces a frame.
    fake::Reset();
    fake::SetDevices(Devices());
    HlvHandle h = HlvCreate();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(HlvStart(h, 1, kRate, static_cast<int>(kBands.size()), kBands.data()), 1);
    const std::vector<unsigned char> audio = RunAudio();
    EXPECT_TRUE(fake::Deliver(audio.data(), audio.size()));
    std::vector<double> levels(kBands.size(), kSentinel);
    EXPECT_EQ(HlvGetSpect(h, levels.data()), 1);
    for (double v : levels) EXPECT_TRUE(std::isfinite(v));
    HlvRelease(h);
    EXPECT_EQ(fake::LiveDevices(), 0);
    EXPECT_EQ(fake::LiveBuffers(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultSweep, ::testing::ValuesIn(FaultPoints()),
                         [](const ::testing::TestParamInfo<FaultPoint>& point) {
                             return std::string(fake::OpName(point.param.op)) + "_call" +
                                    std::to_string(point.param.call);
                         });

}  // namespace
}  // namespace halvane
