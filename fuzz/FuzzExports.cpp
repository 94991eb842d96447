// Fuzz target: drives the eleven exported functions against the fake DirectSound
// backend with a program decoded from the input, and checks after every call what
// must always hold:
// - every int result is 0 or 1, and is the one the documented behaviour gives for
//   the arguments, the fake's state and the faults that hit during the call;
// - a frame that returns 1 consumed exactly its samples, and one that returns 0
//   consumed none unless only its final unlock failed;
// - a frame writes levels and decibels only for the bands of the last successful
//   start, only into the arrays given, and none when it returns 0; every decibel is
//   finite and at least -200;
// - the state is 0, 1 or 2 as the model of starts, stops and losses gives it (a
//   size, position or lock query that fails on a running ring, or a position that
//   stands still for 2 s on the fake's clock while asked at least every 500 ms), and
//   a lost ring is asked nothing more;
// - the devices and rings the fake holds open are exactly those of the running
//   analyzers, and none is left after the last release.
// The input also picks the bank's path, every one the library has (the paths this
// processor lacks run as the scalar one), so that the sanitizers see each of them.
// Crashes, leaks and undefined behaviour are the sanitizers' part.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Guids.h"
#include "analysis/BankPath.h"
#include "halvane.h"
#include "fake/FakeDirectSound.h"

namespace {

namespace fake = halvane::fake;
using halvane::test::SameGuid;
using fake::Op;

#define FUZZ_CHECK(cond)                                                                    \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "check failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kSlots = 2;
constexpr int kMaxOps = 96;
constexpr int kMaxFrameSamples = 4096;
constexpr int kDefaultFrameSamples = 150;
constexpr int kMaxDevices = 16;
// The largest frequency array the target owns; larger counts go with a null array.
constexpr int kMaxBands = 100000;
constexpr DWORD kMaxRingBytes = 64u << 20;  // the fake refuses larger rings
constexpr size_t kLevelGuard = 8;
// Bounds on the work of one input, so that no input runs for seconds.
constexpr long long kFrameWorkBudget = 2000000;  // bands x samples over all frames
constexpr long long kDesignBudget = 200000;      // bands designed over all starts
constexpr long long kWidthDesignBudget = 400;    // bands designed for a width (each solved)
constexpr size_t kDeliverBudget = 4u << 20;      // bytes delivered
constexpr size_t kRingBudget = 64u << 20;        // bytes of the rings made

// What a level holds before a frame: finite, so that arithmetic on it shows (NaN
// arithmetic would carry a NaN through unchanged), and far from any level a frame
// computes.
double Sentinel() {
    return -9.87654321e299;
}

bool IsSentinel(double d) {
    const double s = Sentinel();
    return std::memcmp(&d, &s, sizeof d) == 0;
}

// Whether the first `written` levels were written and none after them. Left out of
// the coverage instrumentation: it runs over every level of every frame and finds
// nothing to cover.
__attribute__((no_sanitize("coverage"))) bool WrittenExactly(const std::vector<double>& levels,
                                                             size_t written) {
    for (size_t i = 0; i < levels.size(); ++i)
        if (IsSentinel(levels[i]) == (i < written)) return false;
    return true;
}

// `values` over and over, `size` of them.
__attribute__((no_sanitize("coverage"))) std::vector<double> Repeated(const std::vector<double>& values,
                                                                      size_t size) {
    std::vector<double> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = values[i % values.size()];
    return out;
}

// Whether the first `count` decibels are finite and at least -200.
__attribute__((no_sanitize("coverage"))) bool DecibelsInRange(const std::vector<double>& decibels, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(decibels[i]) || decibels[i] < -200.0) return false;
    return true;
}

// Whether any centre is one no band is designed for: negative, NaN or infinite.
__attribute__((no_sanitize("coverage"))) bool AnyUndesignable(const std::vector<double>& values) {
    for (double v : values)
        if (!(v >= 0.0) || std::isinf(v)) return true;
    return false;
}

// Whether every width is one a band can be given: 0, or 0.02 to 2 octaves.
__attribute__((no_sanitize("coverage"))) bool AllServedWidths(const std::vector<double>& widths) {
    for (double w : widths)
        if (!(w == 0.0 || (w >= 0.02 && w <= 2.0))) return false;
    return true;
}

// What a delivery writes: a slice of one of these, made once.
constexpr size_t kLongDelivery = 256u << 10;
constexpr size_t kSignalBytes = kLongDelivery + 64u * 1024;
using Signal = std::vector<unsigned char>;

const std::vector<Signal>& Signals() {
    static const std::vector<Signal> signals = [] {
        std::vector<Signal> out(4, Signal(kSignalBytes));
        uint32_t seed = 12345;
        for (size_t i = 0; i + 1 < kSignalBytes; i += 2) {
            const double n = static_cast<double>(i / 2);
            const int16_t samples[] = {
                0,                                                          // silence
                static_cast<int16_t>((i / 2) % 2 ? INT16_MAX : INT16_MIN),  // full scale, for the dither
                static_cast<int16_t>(10000.0 * std::sin(0.1425 * n)),       // a 1000 Hz tone at 44100 Hz
                static_cast<int16_t>(seed >> 16),                           // noise
            };
            seed = seed * 1664525u + 1013904223u;
            for (size_t k = 0; k < out.size(); ++k) std::memcpy(&out[k][i], &samples[k], 2);
        }
        return out;
    }();
    return signals;
}

// Which faults the fake was told to inject, so that the faults hitting one call
// can be named afterwards.
class FaultPlan {
public:
    void FailCall(Op op, int n) {
        fake::FailCall(op, n);
        scheduled_[Index(op)].push_back(fake::Calls(op) + n);
    }
    void FailAlways(Op op, bool on) {
        fake::FailAlways(op, on);
        always_[Index(op)] = on;
    }

    struct Counts {
        int calls[static_cast<size_t>(Op::Count)];
    };
    static Counts Snapshot() {
        Counts c{};
        for (size_t i = 0; i < static_cast<size_t>(Op::Count); ++i)
            c.calls[i] = fake::Calls(static_cast<Op>(i));
        return c;
    }

    // Whether any call of `op` made since `before` failed; forgets the faults used.
    bool Hit(Op op, const Counts& before) {
        const size_t i = Index(op);
        const int from = before.calls[i];
        const int to = fake::Calls(op);
        if (to == from) return false;
        bool hit = always_[i];
        auto& at = scheduled_[i];
        for (size_t k = 0; k < at.size();) {
            if (at[k] > from && at[k] <= to) {
                hit = true;
                at.erase(at.begin() + static_cast<std::ptrdiff_t>(k));
            } else {
                ++k;
            }
        }
        return hit;
    }

private:
    static size_t Index(Op op) { return static_cast<size_t>(op); }
    std::vector<int> scheduled_[static_cast<size_t>(Op::Count)];
    bool always_[static_cast<size_t>(Op::Count)] = {};
};

struct ListedDevice {
    GUID guid;
    std::string description;
};

// What the target knows about one handle.
struct Slot {
    HlvHandle handle = nullptr;
    std::vector<ListedDevice> listed;
    bool running = false;
    int bandCount = 0;     // bands of the last successful start
    DWORD ringSize = 0;    // of the running ring
    DWORD frameBytes = 2;  // of each frame of the running ring: one sample, or two channels
    DWORD writePos = 0;    // the running ring's write position, as last seen
    DWORD readOffset = 0;  // up to where the analyzer has consumed
    bool lost = false;     // the running ring was taken as lost
    DWORD lastPosition = 0;
    DWORD lastAskedAt = 0;
    DWORD unchangedSince = 0;
    std::vector<double> levels;
    std::vector<double> decibels;
    std::vector<std::pair<const char*, size_t>> names;  // handed out: pointer, listed index
};

class Program {
public:
    explicit Program(FuzzedDataProvider& in) : in_(in) {}

    void Run() {
        fake::Reset();
        std::srand(1);
        // The chosen path is the process's: each input starts from the library's own.
        halvane::ChooseBankPathForTests(halvane::BestBankPath());
        SetDevices();
        for (int op = 0; op < kMaxOps && in_.remaining_bytes() > 0; ++op) {
            Step();
            CheckHoldings();
        }
        for (Slot& s : slots_) Release(s);
        FUZZ_CHECK(fake::LiveDevices() == 0);
        FUZZ_CHECK(fake::LiveBuffers() == 0);
        fake::Reset();
    }

private:
    enum Action : uint8_t {
        kCreate,
        kRelease,
        kNumDevs,
        kDevName,
        kStart,
        kStop,
        kSpect,
        kSpect2,
        kDeliver,
        kSetWrite,
        kFailCall,
        kFailAlways,
        kReportFormat,
        kSetDevices,
        kFrame,
        kState,
        kAdvanceClock,
        kChooseBankPath,
        kActionCount
    };

    void Step() {
        const auto action = static_cast<Action>(in_.ConsumeIntegralInRange<int>(0, kActionCount - 1));
        switch (action) {
            case kCreate:
                Create(PickSlot());
                break;
            case kRelease: {
                Slot* s = PickHandle();
                if (s)
                    Release(*s);
                else
                    Quiet([] { HlvRelease(nullptr); });
                break;
            }
            case kNumDevs:
                NumDevs(PickHandle());
                break;
            case kDevName:
                DevName(PickHandle(), PickDeviceIndex());
                break;
            case kStart:
                Start(PickHandle());
                break;
            case kStop:
                Stop(PickHandle());
                break;
            case kSpect:
                Frame(PickHandle(), FrameCall::Spect);
                break;
            case kSpect2:
                Frame(PickHandle(), FrameCall::Spect2);
                break;
            case kFrame:
                Frame(PickHandle(), FrameCall::Frame);
                break;
            case kState:
                State(PickHandle());
                break;
            case kAdvanceClock: {
                // Mostly steps a host's poll might leave; sometimes round the counter.
                const DWORD ms = in_.ConsumeIntegralInRange<int>(0, 15) == 0 ? in_.ConsumeIntegral<DWORD>()
                                                                             : in_.ConsumeIntegralInRange<DWORD>(0, 2500);
                fake::AdvanceClock(ms);
                clock_ += ms;
                break;
            }
            case kDeliver:
                Deliver();
                break;
            case kSetWrite:
                SetWrite();
                break;
            case kFailCall:
                plan_.FailCall(PickOp(), in_.ConsumeIntegralInRange<int>(1, 6));
                break;
            case kFailAlways:
                plan_.FailAlways(PickOp(), in_.ConsumeBool());
                break;
            case kReportFormat:
                ReportFormat();
                break;
            case kSetDevices:
                SetDevices();
                break;
            case kChooseBankPath: {
                constexpr int kPaths = sizeof halvane::kBankPaths / sizeof halvane::kBankPaths[0];
                halvane::ChooseBankPathForTests(halvane::kBankPaths[in_.ConsumeIntegralInRange<int>(0, kPaths - 1)]);
                break;
            }
            case kActionCount:
                break;
        }
    }

    // ---- argument decoding ----

    Slot& PickSlot() { return slots_[in_.ConsumeIntegralInRange<int>(0, kSlots - 1)]; }

    // A slot holding a handle, or nullptr: the null handle (an empty slot gives it too).
    Slot* PickHandle() {
        const int k = in_.ConsumeIntegralInRange<int>(0, kSlots);
        if (k == kSlots || !slots_[k].handle) return nullptr;
        return &slots_[k];
    }

    Op PickOp() {
        return static_cast<Op>(in_.ConsumeIntegralInRange<int>(0, static_cast<int>(Op::Count) - 1));
    }

    int PickInt(const int* specials, size_t count) {
        if (in_.ConsumeBool()) return specials[in_.ConsumeIntegralInRange<size_t>(0, count - 1)];
        return in_.ConsumeIntegral<int>();
    }

    int PickDeviceIndex() {
        static const int specials[] = {-1, 0, 1, 2, 15, 16, 17, kIntMin, kIntMax};
        return PickInt(specials, sizeof specials / sizeof specials[0]);
    }

    int PickRate() {
        static const int specials[] = {0,     -1,    1,      2,      50,       7999,   8000,    22050,  44100,
                                       48000, 384000, 384001, 33554433, -44100, kIntMin, kIntMax};
        return PickInt(specials, sizeof specials / sizeof specials[0]);
    }

    int PickSampleCount() {
        static const int specials[] = {0,    -1,   1,    2,    149,  150,     151,
                                       1024, 4095, 4096, 4097, 5000, kIntMin, kIntMax};
        return PickInt(specials, sizeof specials / sizeof specials[0]);
    }

    int PickBandCount() {
        switch (in_.ConsumeIntegralInRange<int>(0, 15)) {
            case 0:
            case 1:
                return 0;
            case 2:
                return in_.ConsumeIntegralInRange<int>(65, kMaxBands);
            case 3:
                return in_.ConsumeIntegralInRange<int>(kIntMin, -1);
            case 4:
                return in_.ConsumeIntegral<int>();
            case 5:
            case 6:
            case 7:
                return in_.ConsumeIntegralInRange<int>(1, 64);
            default:
                return in_.ConsumeIntegralInRange<int>(1, 4);
        }
    }

    double PickFrequency(int rate) {
        const double r = static_cast<double>(rate);
        switch (in_.ConsumeIntegralInRange<int>(0, 15)) {
            case 0:
                return 0.0;
            case 1:
                return -0.0;
            case 2:
                return std::numeric_limits<double>::quiet_NaN();
            case 3:
                return -std::numeric_limits<double>::quiet_NaN();
            case 4:
                return std::numeric_limits<double>::infinity();
            case 5:
                return -std::numeric_limits<double>::infinity();
            case 6:
                return -in_.ConsumeFloatingPointInRange<double>(0.0, 1e6);
            case 7:
                return std::numeric_limits<double>::denorm_min();
            case 8:
                return std::numeric_limits<double>::max();
            case 9:
                return r * 0.5;
            case 10:
                return r * in_.ConsumeFloatingPointInRange<double>(0.5, 1e6);
            case 11:
                return std::numeric_limits<double>::min();
            case 12:
                return in_.ConsumeFloatingPoint<double>();
            default:
                return in_.ConsumeFloatingPointInRange<double>(0.0, 24000.0);
        }
    }

    // A record of HlvStartEx's options, with what the library must make of it.
    struct Options {
        struct {
            HlvOptions known;
            unsigned char later[8];  // a later version's fields
        } record = {};
        std::vector<double> widths;
        bool refused = false;
        int channel = 0;  // the channel the start asks for, as read
    };

    double PickWidth() {
        static const double specials[] = {0.0,  0.02, 0.074, 1.0 / 3.0, 1.0,  2.0,
                                          0.0199, -0.5, 2.0001, 1e-300, -0.0, 0.5};
        switch (in_.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
                return std::numeric_limits<double>::quiet_NaN();
            case 1:
                return std::numeric_limits<double>::infinity();
            case 2:
                return in_.ConsumeFloatingPointInRange<double>(0.0, 3.0);
            default:
                return specials[in_.ConsumeIntegralInRange<size_t>(0, sizeof specials / sizeof specials[0] - 1)];
        }
    }

    Options PickOptions(int bandCount) {
        Options o;
        HlvOptions& k = o.record.known;
        const int twoFields = static_cast<int>(offsetof(HlvOptions, widths) + sizeof k.widths);
        const int known = static_cast<int>(sizeof k);
        const int later = static_cast<int>(sizeof o.record);
        bool laterByte = false;
        switch (in_.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
                k.size = twoFields;
                break;
            case 1:
                k.size = in_.ConsumeIntegralInRange<int>(-8, later);
                break;
            case 2:
                k.size = later;
                break;
            case 3:
                k.size = later;
                laterByte = true;
                o.record.later[in_.ConsumeIntegralInRange<size_t>(0, sizeof o.record.later - 1)] =
                    static_cast<unsigned char>(in_.ConsumeIntegralInRange<int>(1, 255));
                break;
            default:
                k.size = known;
                break;
        }
        if (in_.ConsumeBool() && bandCount > 0 && bandCount <= kMaxBands &&
            widthDesigned_ + bandCount <= kWidthDesignBudget) {
            const int distinct = in_.ConsumeIntegralInRange<int>(1, 4);
            std::vector<double> values;
            for (int i = 0; i < distinct; ++i) values.push_back(PickWidth());
            o.widths = Repeated(values, static_cast<size_t>(bandCount));
            k.widths = o.widths.data();
        }
        static const int channels[] = {0, 0, 1, 2, -1, 3, kIntMin, kIntMax};
        static const int dithers[] = {0, 1, 1, 2, -1, kIntMax};
        k.channel = channels[in_.ConsumeIntegralInRange<size_t>(0, 7)];
        k.ownDither = dithers[in_.ConsumeIntegralInRange<size_t>(0, 5)];

        // What the library reads: the fields the size wholly covers; the rest are 0.
        const auto covers = [&](size_t end) { return k.size >= 0 && static_cast<size_t>(k.size) >= end; };
        const int channel = covers(offsetof(HlvOptions, channel) + sizeof k.channel) ? k.channel : 0;
        const int ownDither = covers(offsetof(HlvOptions, ownDither) + sizeof k.ownDither) ? k.ownDither : 0;
        o.refused = !covers(static_cast<size_t>(twoFields)) || (laterByte && k.size > known) ||
                    (k.widths && !AllServedWidths(o.widths)) || channel < 0 || channel > 2 ||
                    (ownDither != 0 && ownDither != 1);
        o.channel = channel;
        return o;
    }

    // ---- the exported functions, each with its checks ----

    // Runs `body` and checks that it touched no platform operation.
    template <typename Body>
    void Quiet(Body body) {
        const auto before = FaultPlan::Snapshot();
        body();
        const auto after = FaultPlan::Snapshot();
        FUZZ_CHECK(std::memcmp(&before, &after, sizeof before) == 0);
    }

    void Create(Slot& s) {
        if (s.handle) Release(s);
        const auto before = FaultPlan::Snapshot();
        s = Slot{};
        s.handle = HlvCreate();
        FUZZ_CHECK(s.handle != nullptr);
        if (!plan_.Hit(Op::Enumerate, before)) {
            for (const fake::Device& d : devices_) {
                if (d.primary) continue;
                if (static_cast<int>(s.listed.size()) == kMaxDevices) break;
                s.listed.push_back({d.guid, d.description});
            }
        }
        NumDevs(&s);
    }

    void Release(Slot& s) {
        if (!s.handle) return;
        // Every name handed out is still the analyzer's string, unchanged, until now.
        for (const auto& [name, index] : s.names) FUZZ_CHECK(s.listed[index].description == name);
        HlvRelease(s.handle);
        if (owner_ == &s) owner_ = nullptr;
        s = Slot{};
    }

    void NumDevs(Slot* s) {
        int n = 0;
        Quiet([&] { n = HlvGetNumDevs(s ? s->handle : nullptr); });
        FUZZ_CHECK(n == (s ? static_cast<int>(s->listed.size()) : 0));
    }

    void DevName(Slot* s, int index) {
        const char* name = nullptr;
        Quiet([&] { name = HlvGetDevName(s ? s->handle : nullptr, index); });
        if (!s || index < 0 || index >= static_cast<int>(s->listed.size())) {
            FUZZ_CHECK(name == nullptr);
            return;
        }
        FUZZ_CHECK(name != nullptr);
        FUZZ_CHECK(s->listed[static_cast<size_t>(index)].description == name);
        s->names.emplace_back(name, static_cast<size_t>(index));
    }

    void Start(Slot* s) {
        const int deviceIndex = PickDeviceIndex();
        int rate = PickRate();
        // Rings are zeroed when made: a few large ones would dominate the run.
        const size_t ring = rate > 0 ? 2u * static_cast<size_t>(rate) : 0;
        if (ring <= kMaxRingBytes && ringsMade_ + ring > kRingBudget) rate = 44100;
        if (rate > 0 && 2u * static_cast<size_t>(rate) <= kMaxRingBytes)
            ringsMade_ += 2u * static_cast<size_t>(rate);
        int bandCount = PickBandCount();
        std::vector<double> frequencies;
        bool nullArray = in_.ConsumeIntegralInRange<int>(0, 7) == 0;
        if (bandCount > kMaxBands) nullArray = true;
        if (!nullArray && bandCount > 0 && designed_ + bandCount > kDesignBudget) bandCount %= 16;
        if (!nullArray) {
            // A few decoded values, repeated over the array.
            const int distinct = in_.ConsumeIntegralInRange<int>(1, 8);
            std::vector<double> values;
            for (int i = 0; i < distinct; ++i) values.push_back(PickFrequency(rate));
            frequencies = Repeated(values, bandCount > 0 ? static_cast<size_t>(bandCount) : 4);
        }
        const double* freqs = nullArray ? nullptr : frequencies.data();

        // HlvStart, or HlvStartEx with no options or with a record decoded below.
        const int via = in_.ConsumeIntegralInRange<int>(0, 3);
        Options options;
        if (via == 3) options = PickOptions(bandCount);
        const HlvOptions* record = via == 3 ? &options.record.known : nullptr;
        const auto start = [&](HlvHandle h) {
            return via >= 2 ? HlvStartEx(h, deviceIndex, rate, bandCount, freqs, record)
                            : HlvStart(h, deviceIndex, rate, bandCount, freqs);
        };

        if (!s) {
            int result = -1;
            Quiet([&] { result = start(nullptr); });
            FUZZ_CHECK(result == 0);
            return;
        }

        if ((bandCount > 0 && (!freqs || AnyUndesignable(frequencies))) || options.refused) {
            int result = -1;
            Quiet([&] { result = start(s->handle); });
            FUZZ_CHECK(result == 0);
            return;
        }
        if (bandCount > 0) designed_ += bandCount;
        if (bandCount > 0 && options.record.known.widths) widthDesigned_ += bandCount;

        const bool listed = deviceIndex >= 0 && deviceIndex < static_cast<int>(s->listed.size());
        bool known = !listed;
        for (const fake::Device& d : devices_)
            if (listed && !d.primary && SameGuid(d.guid, s->listed[static_cast<size_t>(deviceIndex)].guid))
                known = true;

        const auto before = FaultPlan::Snapshot();
        const int result = start(s->handle);
        const bool createFailed = plan_.Hit(Op::Create, before);
        const bool bufferFailed = plan_.Hit(Op::CreateBuffer, before);
        const bool formatFailed = plan_.Hit(Op::GetFormat, before);
        plan_.Hit(Op::Stop, before);
        const bool startFailed = plan_.Hit(Op::Start, before);

        // Channel 0 asks for the mono ring, channels 1 and 2 for a ring of two channels
        // as long in time. The fake's devices have one channel and give one for two,
        // unless a reported format says otherwise: one channel serves channels 0 and 1,
        // two serve channels 1 and 2.
        const DWORD channels = options.channel == 0 ? 1u : 2u;
        const DWORD ringBytes = 2u * channels * static_cast<DWORD>(rate);
        const WORD frameBytes = reportAlign_ ? reportAlign_ : 2;
        const bool formatAsked = (reportRate_ == 0 || reportRate_ == static_cast<DWORD>(rate)) &&
                                 (options.channel == 0 ? frameBytes == 2
                                                       : frameBytes == 4 || (frameBytes == 2 && options.channel == 1));
        const bool rateServed = rate >= 8000 && rate <= 384000;
        const bool expected = rateServed && known && !createFailed && !bufferFailed &&
                              ringBytes <= kMaxRingBytes && !formatFailed && formatAsked && !startFailed;
        FUZZ_CHECK(result == (expected ? 1 : 0));

        // The running ring, if any, was closed first; a failed start leaves nothing open.
        if (owner_ == s) owner_ = nullptr;
        s->running = false;
        if (result == 1) {
            FUZZ_CHECK(fake::LastCreateHadGuid() == listed);
            if (listed)
                FUZZ_CHECK(
                    SameGuid(fake::LastCreateGuid(), s->listed[static_cast<size_t>(deviceIndex)].guid));
            FUZZ_CHECK(fake::RingSize() == ringBytes);
            owner_ = s;
            s->running = true;
            s->bandCount = bandCount > 0 ? bandCount : 0;
            s->ringSize = ringBytes;
            s->frameBytes = frameBytes;
            s->writePos = fake::WritePosition();
            s->readOffset = 0;
            FUZZ_CHECK(s->writePos == 0);
            s->lost = false;
            s->lastPosition = 0;
            s->lastAskedAt = s->unchangedSince = clock_;
        } else if (!fake::BufferOpen()) {
            // A ring made by this start and closed again was the newest: the fake no
            // longer delivers to an older one.
            owner_ = nullptr;
        }
    }

    void Stop(Slot* s) {
        if (!s) {
            Quiet([] { HlvStop(nullptr); });
            return;
        }
        const auto before = FaultPlan::Snapshot();
        HlvStop(s->handle);
        plan_.Hit(Op::Stop, before);
        if (owner_ == s) owner_ = nullptr;
        s->running = false;
    }

    // The capture device's judgement of a position it was given now.
    void Observe(Slot& s) const {
        if (s.writePos != s.lastPosition || clock_ - s.lastAskedAt > 500) s.unchangedSince = clock_;
        s.lastPosition = s.writePos;
        s.lastAskedAt = clock_;
        if (clock_ - s.unchangedSince >= 2000) s.lost = true;
    }

    void State(Slot* s) {
        int result = -1;
        if (!s || !s->running || s->lost) {
            Quiet([&] { result = HlvGetState(s ? s->handle : nullptr); });
            FUZZ_CHECK(result == (s && s->running ? 2 : 0));
            return;
        }
        const auto before = FaultPlan::Snapshot();
        result = HlvGetState(s->handle);
        if (plan_.Hit(Op::GetPosition, before)) s->lost = true;
        else Observe(*s);
        FUZZ_CHECK(result == (s->lost ? 2 : 1));
    }

    enum class FrameCall { Spect, Spect2, Frame };

    void Frame(Slot* s, FrameCall call) {
        const int sampleCount = call != FrameCall::Spect ? PickSampleCount() : kDefaultFrameSamples;
        const bool nullLevels = in_.ConsumeIntegralInRange<int>(0, 7) == 0;
        const bool nullDecibels = call != FrameCall::Frame || in_.ConsumeIntegralInRange<int>(0, 3) == 0;
        const auto run = [&](HlvHandle h, double* levels, double* decibels) {
            switch (call) {
                case FrameCall::Spect: return HlvGetSpect(h, levels);
                case FrameCall::Spect2: return HlvGetSpect2(h, levels, sampleCount);
                case FrameCall::Frame: return HlvGetFrame(h, levels, decibels, sampleCount);
            }
            return -1;
        };
        if (!s) {
            int result = -1;
            double level = Sentinel();
            double decibel = Sentinel();
            Quiet([&] { result = run(nullptr, nullLevels ? nullptr : &level, nullDecibels ? nullptr : &decibel); });
            FUZZ_CHECK(result == 0);
            FUZZ_CHECK(IsSentinel(level) && IsSentinel(decibel));
            return;
        }

        const int n = sampleCount > kMaxFrameSamples ? kMaxFrameSamples : sampleCount;
        if (s->running && n > 0 && frameWork_ + static_cast<long long>(n) * s->bandCount > kFrameWorkBudget)
            return;

        s->levels.assign(static_cast<size_t>(s->bandCount) + kLevelGuard, Sentinel());
        s->decibels.assign(static_cast<size_t>(s->bandCount) + kLevelGuard, Sentinel());
        double* levels = nullLevels ? nullptr : s->levels.data();
        double* decibels = nullDecibels ? nullptr : s->decibels.data();
        const auto before = FaultPlan::Snapshot();
        const int result = run(s->handle, levels, decibels);
        const bool capsFailed = plan_.Hit(Op::GetCaps, before);
        const bool positionFailed = plan_.Hit(Op::GetPosition, before);
        const bool lockFailed = plan_.Hit(Op::Lock, before);
        const bool unlockFailed = plan_.Hit(Op::Unlock, before);

        bool consumed = false;
        if (s->running && !s->lost && (levels || decibels) && n > 0) {
            frameWork_ += static_cast<long long>(n) * s->bandCount;
            const DWORD bytes = s->frameBytes * static_cast<DWORD>(n);
            const DWORD available = s->writePos >= s->readOffset ? s->writePos - s->readOffset
                                                                 : s->ringSize - s->readOffset + s->writePos;
            // A failed size, position or lock query loses the ring; so does a position
            // that has stood still too long, judged before the bytes are counted.
            if (capsFailed || positionFailed) {
                s->lost = true;
            } else {
                Observe(*s);
                if (!s->lost && available > bytes) {
                    if (lockFailed) s->lost = true;
                    else consumed = true;
                }
            }
            if (consumed) s->readOffset = (s->readOffset + bytes) % s->ringSize;
        } else {
            const auto after = FaultPlan::Snapshot();
            FUZZ_CHECK(std::memcmp(&before, &after, sizeof before) == 0);
        }
        const bool expected = consumed && !unlockFailed;
        FUZZ_CHECK(result == (expected ? 1 : 0));

        const size_t written = result == 1 ? static_cast<size_t>(s->bandCount) : 0;
        FUZZ_CHECK(WrittenExactly(s->levels, levels ? written : 0));
        FUZZ_CHECK(WrittenExactly(s->decibels, decibels ? written : 0));
        if (decibels && result == 1) FUZZ_CHECK(DecibelsInRange(s->decibels, written));
    }

    // ---- the fake's side ----

    void Deliver() {
        size_t bytes = in_.ConsumeIntegralInRange<size_t>(0, 3 * kMaxFrameSamples);
        if (in_.ConsumeIntegralInRange<int>(0, 15) == 0)
            bytes = in_.ConsumeIntegralInRange<size_t>(0, kLongDelivery);
        if (delivered_ + bytes > kDeliverBudget) bytes = 0;
        delivered_ += bytes;
        const Signal& signal = Signals()[in_.ConsumeIntegralInRange<size_t>(0, Signals().size() - 1)];
        const size_t start = in_.ConsumeIntegralInRange<size_t>(0, kSignalBytes - kLongDelivery);
        const bool ok = fake::Deliver(signal.data() + start, bytes);
        FUZZ_CHECK(ok == (owner_ != nullptr));
        if (owner_) owner_->writePos = fake::WritePosition();
    }

    void SetWrite() {
        const DWORD ring = owner_ ? owner_->ringSize : 0;
        DWORD position = in_.ConsumeIntegral<DWORD>();
        if (ring && in_.ConsumeBool()) position %= ring;
        const bool ok = fake::SetWritePosition(position);
        FUZZ_CHECK(ok == (owner_ != nullptr && position < ring));
        if (owner_) owner_->writePos = fake::WritePosition();
    }

    void ReportFormat() {
        static const WORD aligns[] = {0, 1, 2, 4};
        reportRate_ = in_.ConsumeBool() ? 0 : static_cast<DWORD>(PickRate());
        reportAlign_ = aligns[in_.ConsumeIntegralInRange<int>(0, 3)];
        fake::ReportFormat(reportRate_, reportAlign_);
    }

    // Up to 20 devices with the primary entry among them; handles keep the list they
    // were created with.
    void SetDevices() {
        devices_.clear();
        const int count = in_.ConsumeIntegralInRange<int>(0, 20);
        const int primaryAt = in_.ConsumeIntegralInRange<int>(-1, count);
        for (int i = 0; i < count; ++i) {
            if (i == primaryAt) {
                fake::Device primary;
                primary.description = "Primary capture driver";
                primary.primary = true;
                devices_.push_back(primary);
            }
            const int number = in_.ConsumeIntegralInRange<int>(0, 40);
            devices_.push_back(fake::MakeDevice(number, "Capture device " + std::to_string(number) +
                                                            " with a name long enough for the heap"));
        }
        fake::SetDevices(devices_);
    }

    // The fake holds open exactly one device and one ring per running analyzer, and
    // delivers to the ring the model expects.
    void CheckHoldings() const {
        int running = 0;
        for (const Slot& s : slots_) running += s.running ? 1 : 0;
        FUZZ_CHECK(fake::LiveDevices() == running);
        FUZZ_CHECK(fake::LiveBuffers() == running);
        FUZZ_CHECK(fake::BufferOpen() == (owner_ != nullptr));
        if (owner_) FUZZ_CHECK(fake::RingSize() == owner_->ringSize);
    }

    FuzzedDataProvider& in_;
    FaultPlan plan_;
    Slot slots_[kSlots];
    Slot* owner_ = nullptr;  // the analyzer whose ring the fake delivers to
    std::vector<fake::Device> devices_;
    DWORD reportRate_ = 0;
    WORD reportAlign_ = 0;
    DWORD clock_ = 0;  // the fake's clock, which only kAdvanceClock moves
    long long frameWork_ = 0;
    long long designed_ = 0;
    long long widthDesigned_ = 0;
    size_t delivered_ = 0;
    size_t ringsMade_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // The failed-start line goes to standard output; thousands of them would only
    // bury libFuzzer's own report, which goes to standard error.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Program program(in);
    program.Run();
    return 0;
}
