// Fault sweep: every platform operation of the capture device is made to fail at
// each of its calls in one cycle of the exported functions (create, start, frames
// through HlvGetSpect, stop, start through HlvStartEx with widths and the analyzer's
// own dither, frames through HlvGetFrame, release; the state
// asked after every step). Each case checks every result against what the
// documented behaviour gives for a failure of that operation in the exported call it
// struck, that the analyzer holds open exactly what a running capture holds after
// every step, that nothing is left open at the end (and, in the sanitizer build,
// nothing leaks), and that an analyzer started afterwards works. In which order the
// capture device makes its platform calls within an exported call is its own affair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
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

// "Create_call2": the test's name for the point, and what gtest prints for it.
std::string PointName(const FaultPoint& point) {
    return std::string(fake::OpName(point.op)) + "_call" + std::to_string(point.call);
}
void PrintTo(const FaultPoint& point, std::ostream* out) { *out << PointName(point); }

// What a failure of an operation does to the exported call it strikes in: whether it
// fails a start, whether a frame's samples are consumed although the frame returns 0,
// and whether it loses the running ring (no frame until the next start, state 2).
struct Role {
    bool failsStart;
    bool frameConsumed;
    bool losesRing;
};

Role RoleOf(Op op) {
    switch (op) {
        case Op::Stop:  // what is closed is released whatever it answers
            return {false, false, false};
        case Op::Unlock:  // the samples were copied before the final unlock
            return {true, true, false};
        case Op::GetCaps:  // a running ring that no longer answers has gone
        case Op::GetPosition:
        case Op::Lock:
            return {true, false, true};
        default:
            return {true, false, false};
    }
}

// The one fault of a case, if any, and the exported call it struck in: the fake fails
// the named call of the operation, wherever in the cycle that call comes.
class Fault {
public:
    explicit Fault(std::optional<FaultPoint> point) : point_(point) {}

    // Runs `call`; true when the fault struck during it.
    template <class Call>
    bool StrikesDuring(Call&& call) {
        const bool before = Struck();
        call();
        return !before && Struck();
    }

    bool Planned() const { return point_.has_value(); }
    bool Struck() const { return point_ && fake::Calls(point_->op) >= point_->call; }
    Role role() const { return point_ ? RoleOf(point_->op) : Role{}; }

private:
    std::optional<FaultPoint> point_;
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

// Runs the cycle through the exported functions. With `fault`, checks every result
// and the fake's holdings after each step; without, only runs it (to count the calls).
class Cycle {
public:
    explicit Cycle(Fault* fault) : fault_(fault) {}

    void Run() {
        bool struck = false;
        if (fault_) {
            struck = fault_->StrikesDuring([&] { h_ = HlvCreate(); });
            ASSERT_NE(h_, nullptr);
        } else {
            h_ = HlvCreate();
        }
        if (!h_) return;
        devices_ = HlvGetNumDevs(h_);
        if (fault_) {
            // A failed listing lists nothing.
            EXPECT_EQ(devices_, struck ? 0 : kListedDevices);
        }
        CheckHoldings("after HlvCreate");

        ExpectState("after HlvCreate");
        RunCapture(0, false, "first run, device 0, HlvGetSpect");
        HlvStop(h_);
        running_ = false;
        CheckHoldings("after HlvStop");
        ExpectState("after HlvStop");
        RunCapture(-1, true, "second run, default device, HlvStartEx, HlvGetFrame");

        HlvRelease(h_);
        h_ = nullptr;
        if (!fault_) return;
        EXPECT_EQ(fake::LiveDevices(), 0) << "after HlvRelease";
        EXPECT_EQ(fake::LiveBuffers(), 0) << "after HlvRelease";
        if (fault_->Planned()) {
            EXPECT_TRUE(fault_->Struck()) << "the fault was never reached";
        }
    }

private:
    // HlvStart, or with `withOptions` HlvStartEx with octave and third-octave bands and
    // the analyzer's own dither.
    int Start(int deviceIndex, bool withOptions) {
        if (!withOptions) return HlvStart(h_, deviceIndex, kRate, static_cast<int>(kBands.size()), kBands.data());
        static const double widths[] = {1.0, 1.0 / 3.0, 0.0};
        HlvOptions options = test::BlankOptions();
        options.widths = widths;
        options.ownDither = 1;
        return HlvStartEx(h_, deviceIndex, kRate, static_cast<int>(kBands.size()), kBands.data(), &options);
    }

    // One frame of 150 samples, through HlvGetFrame with both arrays or HlvGetSpect.
    int TakeFrame(bool withDecibels, double* levels, double* decibels) {
        return withDecibels ? HlvGetFrame(h_, levels, decibels, kFrameSamples) : HlvGetSpect(h_, levels);
    }

    // The state: 0 with nothing running, 2 once the ring is lost, else 1; the question
    // asks the ring for its position, so the fault may strike in it too.
    void ExpectState(const char* when) {
        if (!fault_) {
            HlvGetState(h_);
            return;
        }
        int state = -1;
        const bool struck = fault_->StrikesDuring([&] { state = HlvGetState(h_); });
        if (struck && fault_->role().losesRing && running_) lost_ = true;
        EXPECT_EQ(state, !running_ ? 0 : lost_ ? 2 : 1) << when << (struck ? ": the fault struck in it" : "");
    }

    // The second run (`withDecibels`) starts through HlvStartEx.
    void RunCapture(int deviceIndex, bool withDecibels, const char* name) {
        const std::vector<unsigned char> audio = RunAudio();
        if (!fault_) {
            Start(deviceIndex, withDecibels);
            HlvGetState(h_);
            fake::Deliver(audio.data(), audio.size());
            std::vector<double> levels(kBands.size(), kSentinel), decibels(kBands.size(), kSentinel);
            for (int frame = 1; frame <= kFramesAsked; ++frame) {
                TakeFrame(withDecibels, levels.data(), decibels.data());
                HlvGetState(h_);
            }
            return;
        }
        SCOPED_TRACE(name);
        int started = 0;
        std::string printed;
        const bool struck = fault_->StrikesDuring([&] {
            testing::internal::CaptureStdout();
            started = Start(deviceIndex, withDecibels);
            printed = testing::internal::GetCapturedStdout();
        });
        const bool ok = !(struck && fault_->role().failsStart);
        EXPECT_EQ(started, ok ? 1 : 0) << (struck ? "the fault struck in the start" : "");
        EXPECT_EQ(printed, ok ? "" : kStartFailure);
        running_ = started == 1;
        lost_ = false;
        // A device index beyond the list, as after a failed listing, opens the default device.
        if (running_) {
            EXPECT_EQ(fake::LastCreateHadGuid(), deviceIndex >= 0 && deviceIndex < devices_);
        }
        CheckHoldings("after HlvStart");
        ExpectState("after HlvStart");

        EXPECT_EQ(fake::Deliver(audio.data(), audio.size()), running_);
        uint32_t waiting = running_ ? static_cast<uint32_t>(audio.size()) : 0;
        // A new ring is read from its beginning.
        uint32_t readOffset = 0;

        for (int frame = 1; frame <= kFramesAsked; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            std::vector<double> levels(kBands.size() + kLevelGuard, kSentinel);
            std::vector<double> decibels(kBands.size() + kLevelGuard, kSentinel);
            int result = 0;
            const bool inFrame =
                fault_->StrikesDuring([&] { result = TakeFrame(withDecibels, levels.data(), decibels.data()); });
            // A frame needs strictly more than its bytes waiting; a fault in it makes it
            // return 0, its samples consumed only where the operation's role says so. A
            // lost ring gives no frame at all.
            const bool enough = running_ && !lost_ && waiting > kFrameBytes;
            const bool consumed = enough && (!inFrame || fault_->role().frameConsumed);
            EXPECT_EQ(result, enough && !inFrame ? 1 : 0) << (inFrame ? "the fault struck in the frame" : "");
            if (inFrame && running_ && fault_->role().losesRing) lost_ = true;
            if (consumed) {
                waiting -= kFrameBytes;
                readOffset = (readOffset + kFrameBytes) % kRingBytes;
            }
            if (running_) {
                EXPECT_EQ(Of(h_)->capture.readOffset, readOffset) << (consumed ? "consumed" : "not consumed");
            }
            for (size_t i = 0; i < levels.size(); ++i) {
                const bool written = result == 1 && i < kBands.size();
                if (written) {
                    EXPECT_TRUE(std::isfinite(levels[i])) << "band " << i;
                } else {
                    EXPECT_EQ(levels[i], kSentinel) << "level " << i;
                }
                if (written && withDecibels) {
                    EXPECT_TRUE(std::isfinite(decibels[i]) && decibels[i] >= -200.0) << "band " << i;
                } else {
                    EXPECT_EQ(decibels[i], kSentinel) << "decibel " << i;
                }
            }
            CheckHoldings("after a frame");
            ExpectState("after a frame");
        }
    }

    // A running analyzer holds one device and one ring; any other holds nothing.
    void CheckHoldings(const char* when) const {
        if (!fault_) return;
        const int open = running_ ? 1 : 0;
        EXPECT_EQ(fake::LiveDevices(), open) << when;
        EXPECT_EQ(fake::LiveBuffers(), open) << when;
    }

    Fault* fault_;
    HlvHandle h_ = nullptr;
    int devices_ = 0;
    bool running_ = false;
    bool lost_ = false;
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

TEST(FaultSweep, CycleWithoutFaultsAnswersAsDocumentedAndReachesEveryOperation) {
    fake::Reset();
    fake::SetDevices(Devices());
    Fault none(std::nullopt);
    Cycle(&none).Run();
    // Every operation the capture device uses is called at least once, so the sweep
    // reaches all of them.
    size_t points = 0;
    for (size_t i = 0; i < kOps; ++i) {
        const Op op = static_cast<Op>(i);
        EXPECT_GT(fake::Calls(op), 0) << fake::OpName(op);
        points += static_cast<size_t>(fake::Calls(op));
    }
    std::printf("fault sweep: %zu fault points\n", points);
}

class FaultSweep : public ::testing::TestWithParam<FaultPoint> {};

TEST_P(FaultSweep, CycleAnswersTheFaultAndRecovers) {
    const FaultPoint fault = GetParam();
    fake::Reset();
    fake::SetDevices(Devices());
    fake::FailCall(fault.op, fault.call);
    Fault planned(fault);
    Cycle(&planned).Run();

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
                         [](const ::testing::TestParamInfo<FaultPoint>& point) { return PointName(point.param); });

}  // namespace
}  // namespace halvane
