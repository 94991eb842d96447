#include "capture/DSCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Guids.h"
#include "fake/FakeDirectSound.h"

namespace halvane {
namespace {

using fake::Op;
using test::SameGuid;

using Bytes = std::vector<unsigned char>;

// The lowest rate Start accepts, with a ring small enough to place every position.
constexpr int32_t kRate = 8000;
constexpr uint32_t kRing = 100;

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

constexpr unsigned char kUntouched = 0xEE;

// Byte k of everything a test delivers, so that any span read back names its origin.
unsigned char StreamByte(size_t k) {
    return static_cast<unsigned char>((k * 7 + 3) % 251);
}

Bytes Stream(size_t first, size_t count) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = StreamByte(first + i);
    return out;
}

// Long enough that the strings live on the heap, where a kept pointer to the
// fake's copy would be caught once it is freed.
std::string Description(int n) {
    return "Capture device " + std::to_string(n) + " on the long test bus";
}
std::string Module(int n) {
    return "capture-driver-module-" + std::to_string(n) + ".sys";
}

fake::Device Numbered(int n) {
    fake::Device d = fake::MakeDevice(n, Description(n));
    d.module = Module(n);
    return d;
}

std::vector<fake::Device> Devices(int count) {
    std::vector<fake::Device> list;
    for (int n = 0; n < count; ++n) list.push_back(Numbered(n));
    return list;
}

// The platform's entry for its primary device, inserted before list[at].
std::vector<fake::Device> WithPrimaryAt(std::vector<fake::Device> list, size_t at) {
    fake::Device primary;
    primary.description = "Primary Sound Capture Driver";
    primary.primary = true;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), primary);
    return list;
}

// Names each case of a table by its row's name, in test names and in failures.
struct ByName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};
template <class Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(row.name, os) {
    return os << row.name;
}

// What the interposers below saw, in order.
struct ReleaseLog {
    std::vector<std::string> events;
    std::vector<int> createCallsAtRelease;
};

struct Regions {
    void* first;
    DWORD firstBytes;
    void* second;
    DWORD secondBytes;
};
using EditLock = void (*)(Regions&);

// Sits between the capture device and a fake ring: forwards every call, logs Stop
// and Release, and can alter the regions of the next successful Lock.
class RingInterposer final : public fake::BufferBase {
public:
    RingInterposer(IDirectSoundCaptureBuffer* inner, ReleaseLog* log, EditLock edit = nullptr)
        : inner_(inner), log_(log), edit_(edit) {}

    ULONG STDMETHODCALLTYPE Release() override {
        if (log_) {
            log_->events.push_back("ring released");
            log_->createCallsAtRelease.push_back(fake::Calls(Op::Create));
        }
        inner_->Release();
        delete this;
        return 0;
    }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCBCAPS caps) override { return inner_->GetCaps(caps); }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD capture, LPDWORD read) override {
        return inner_->GetCurrentPosition(capture, read);
    }
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override {
        return inner_->GetFormat(format, size, written);
    }
    HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD audio1Bytes, LPVOID* audio2,
                 LPDWORD audio2Bytes, DWORD flags) override {
        const HRESULT result = inner_->Lock(offset, bytes, audio1, audio1Bytes, audio2, audio2Bytes, flags);
        if (result == DS_OK && edit_) {
            Regions r{*audio1, *audio1Bytes, *audio2, *audio2Bytes};
            edit_(r);
            *audio1 = r.first;
            *audio1Bytes = r.firstBytes;
            *audio2 = r.second;
            *audio2Bytes = r.secondBytes;
            edit_ = nullptr;
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE Start(DWORD flags) override { return inner_->Start(flags); }
    HRESULT STDMETHODCALLTYPE Stop() override {
        if (log_) log_->events.push_back("ring stopped");
        return inner_->Stop();
    }
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID audio1, DWORD audio1Bytes, LPVOID audio2, DWORD audio2Bytes) override {
        return inner_->Unlock(audio1, audio1Bytes, audio2, audio2Bytes);
    }

private:
    ~RingInterposer() = default;

    IDirectSoundCaptureBuffer* inner_;
    ReleaseLog* log_;
    EditLock edit_;
};

class DeviceInterposer final : public fake::DeviceBase {
public:
    DeviceInterposer(IDirectSoundCapture* inner, ReleaseLog* log) : inner_(inner), log_(log) {}

    ULONG STDMETHODCALLTYPE Release() override {
        log_->events.push_back("device released");
        log_->createCallsAtRelease.push_back(fake::Calls(Op::Create));
        inner_->Release();
        delete this;
        return 0;
    }
    HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC desc, LPDIRECTSOUNDCAPTUREBUFFER* buffer,
                                LPUNKNOWN outer) override {
        return inner_->CreateCaptureBuffer(desc, buffer, outer);
    }

private:
    ~DeviceInterposer() = default;

    IDirectSoundCapture* inner_;
    ReleaseLog* log_;
};

// A fresh fake world per test; whatever the capture device opened must be released
// by the time it is destroyed.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }

    void TearDown() override {
        capture_.reset();
        EXPECT_EQ(fake::LiveDevices(), 0) << "a capture device was left open";
        EXPECT_EQ(fake::LiveBuffers(), 0) << "a capture ring was left open";
    }

    // Constructs the capture device, which lists the fake's devices as they are now.
    DSCapture& Make(const std::vector<fake::Device>& devices = {}) {
        fake::SetDevices(devices);
        capture_.emplace();
        return *capture_;
    }

    // Delivers the next `bytes` bytes of the stream into the open ring; returns the
    // stream index of the first.
    size_t Deliver(size_t bytes) {
        const size_t first = delivered_;
        const Bytes data = Stream(first, bytes);
        EXPECT_TRUE(fake::Deliver(data.data(), data.size()));
        delivered_ += bytes;
        return first;
    }

    // Reads `bytes` into `out`, which is first filled with kUntouched.
    bool Read(Bytes& out, uint32_t bytes) {
        out.assign(bytes, kUntouched);
        return capture_->Read(out.data(), bytes);
    }

    std::optional<DSCapture> capture_;
    size_t delivered_ = 0;
};

// --- Device listing --------------------------------------------------------------

struct ListingCase {
    const char* name;
    std::vector<fake::Device> devices;
    int listed;   // devices that get a slot
    int entries;  // entries handed out before the listing ended
};

class Listing : public CaptureTest, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(Listing, KeepsTheFirstSixteenDevicesWithoutThePrimaryEntry) {
    const ListingCase& c = GetParam();
    DSCapture& capture = Make(c.devices);

    ASSERT_EQ(capture.deviceCount, c.listed);
    EXPECT_EQ(fake::EnumeratedEntries(), c.entries);
    for (int i = 0; i < DSCapture::kMaxDevices; ++i) {
        SCOPED_TRACE("slot " + std::to_string(i));
        if (i < c.listed) {
            ASSERT_NE(capture.deviceNames[i], nullptr);
            ASSERT_NE(capture.deviceModules[i], nullptr);
            EXPECT_EQ(std::string(capture.deviceNames[i]), Description(i));
            EXPECT_EQ(std::string(capture.deviceModules[i]), Module(i));
            EXPECT_TRUE(SameGuid(capture.deviceGuids[i], Numbered(i).guid));
        } else {
            EXPECT_EQ(capture.deviceNames[i], nullptr);
            EXPECT_EQ(capture.deviceModules[i], nullptr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    DSCapture, Listing,
    ::testing::Values(ListingCase{"NoDevices", Devices(0), 0, 0},
                      ListingCase{"OnlyThePrimaryEntry", WithPrimaryAt(Devices(0), 0), 0, 1},
                      ListingCase{"Three", Devices(3), 3, 3},
                      ListingCase{"PrimaryEntryFirst", WithPrimaryAt(Devices(3), 0), 3, 4},
                      ListingCase{"PrimaryEntryBetween", WithPrimaryAt(Devices(3), 2), 3, 4},
                      ListingCase{"ExactlySixteen", Devices(16), 16, 16},
                      ListingCase{"SixteenAfterThePrimaryEntry", WithPrimaryAt(Devices(16), 0), 16, 17},
                      ListingCase{"Seventeen", Devices(17), 16, 16},
                      ListingCase{"Forty", Devices(40), 16, 16},
                      ListingCase{"PrimaryEntryAfterTheSixteenth", WithPrimaryAt(Devices(20), 16), 16, 16}),
    ByName());

TEST_F(CaptureTest, DeviceStringsAreOwnedCopiesThatOutliveThePlatformList) {
    DSCapture& capture = Make(Devices(3));
    std::vector<fake::Device> other;
    for (int n = 0; n < 5; ++n)
        other.push_back(fake::MakeDevice(100 + n, "Replacement device, another long name"));
    fake::SetDevices(other);
    fake::SetDevices({});

    ASSERT_EQ(capture.deviceCount, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("slot " + std::to_string(i));
        EXPECT_EQ(std::string(capture.deviceNames[i]), Description(i));
        EXPECT_EQ(std::string(capture.deviceModules[i]), Module(i));
        for (int j = 0; j < i; ++j) EXPECT_NE(capture.deviceNames[i], capture.deviceNames[j]);
    }
}

// --- Device selection ------------------------------------------------------------

TEST_F(CaptureTest, IndexInTheListOpensThatDevice) {
    DSCapture& capture = Make(WithPrimaryAt(Devices(3), 1));
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("index " + std::to_string(i));
        ASSERT_TRUE(capture.Start(i, kRing, kRate));
        EXPECT_TRUE(fake::LastCreateHadGuid());
        EXPECT_TRUE(SameGuid(fake::LastCreateGuid(), Numbered(i).guid));
        EXPECT_EQ(capture.deviceIndex, i);
    }
}

struct DefaultCase {
    const char* name;
    int32_t index;
};

class DefaultDevice : public CaptureTest, public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(DefaultDevice, IndexOutsideTheListOpensTheDefaultDevice) {
    DSCapture& capture = Make(Devices(3));
    // A listed device first, so that the default is seen to replace it.
    ASSERT_TRUE(capture.Start(2, kRing, kRate));
    ASSERT_TRUE(fake::LastCreateHadGuid());

    ASSERT_TRUE(capture.Start(GetParam().index, kRing, kRate));
    EXPECT_FALSE(fake::LastCreateHadGuid());
    EXPECT_EQ(capture.deviceIndex, GetParam().index);
    EXPECT_EQ(fake::LiveDevices(), 1);
    EXPECT_EQ(fake::LiveBuffers(), 1);
}

INSTANTIATE_TEST_SUITE_P(DSCapture, DefaultDevice,
                         ::testing::Values(DefaultCase{"MinusOne", -1}, DefaultCase{"DeviceCount", 3},
                                           DefaultCase{"SlotCount", DSCapture::kMaxDevices},
                                           DefaultCase{"Large", 1000}, DefaultCase{"Largest", kInt32Max},
                                           DefaultCase{"Smallest", kInt32Min}),
                         ByName());

TEST_F(CaptureTest, WithNoDevicesListedIndexZeroOpensTheDefaultDevice) {
    DSCapture& capture = Make(WithPrimaryAt(Devices(0), 0));
    ASSERT_EQ(capture.deviceCount, 0);
    EXPECT_TRUE(capture.Start(0, kRing, kRate));
    EXPECT_FALSE(fake::LastCreateHadGuid());
}

// --- Start -----------------------------------------------------------------------

struct RequestCase {
    const char* name;
    int32_t rate;
    uint32_t bufferBytes;
};

class Request : public CaptureTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Request, AsksForSixteenBitMonoPcmInARingOfTheBytesPassed) {
    const RequestCase& c = GetParam();
    DSCapture& capture = Make();
    ASSERT_TRUE(capture.Start(-1, c.bufferBytes, c.rate));

    const DSCBUFFERDESC desc = fake::LastBufferDesc();
    EXPECT_EQ(desc.dwSize, sizeof(DSCBUFFERDESC));
    EXPECT_EQ(desc.dwFlags, 0u);
    EXPECT_EQ(desc.dwBufferBytes, c.bufferBytes);
    EXPECT_EQ(desc.dwReserved, 0u);
    EXPECT_EQ(desc.dwFXCount, 0u);
    EXPECT_EQ(desc.lpDSCFXDesc, nullptr);
    EXPECT_NE(desc.lpwfxFormat, nullptr);

    const WAVEFORMATEX format = fake::LastRequestedFormat();
    EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format.nChannels, 1);
    EXPECT_EQ(format.nSamplesPerSec, static_cast<DWORD>(c.rate));
    EXPECT_EQ(format.nAvgBytesPerSec, 2u * static_cast<DWORD>(c.rate));
    EXPECT_EQ(format.nBlockAlign, 2);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.cbSize, 0);

    EXPECT_EQ(fake::RingSize(), c.bufferBytes);
    EXPECT_TRUE(fake::BufferRunning());
    EXPECT_EQ(capture.CurrentBlockAlign(), 2);
}

INSTANTIATE_TEST_SUITE_P(DSCapture, Request,
                         ::testing::Values(RequestCase{"OneSecondAt44100", 44100, 88200},
                                           RequestCase{"OneSecondAt8000", 8000, 16000},
                                           RequestCase{"OtherSizeThanOneSecond", 8000, 1000},
                                           RequestCase{"HighestRate", 384000, 768000}),
                         ByName());

TEST_F(CaptureTest, RestartStopsAndReleasesTheOldRingAndDeviceBeforeOpeningNewOnes) {
    DSCapture& capture = Make(Devices(2));
    ASSERT_TRUE(capture.Start(0, kRing, kRate));
    Deliver(31);
    Bytes out;
    ASSERT_TRUE(Read(out, 30));

    ReleaseLog log;
    capture.captureBuffer = new RingInterposer(capture.captureBuffer, &log);
    capture.captureDevice = new DeviceInterposer(capture.captureDevice, &log);
    const int createsBefore = fake::Calls(Op::Create);

    ASSERT_TRUE(capture.Start(1, kRing, kRate));
    EXPECT_EQ(log.events, (std::vector<std::string>{"ring stopped", "ring released", "device released"}));
    EXPECT_EQ(log.createCallsAtRelease, (std::vector<int>{createsBefore, createsBefore}));
    EXPECT_TRUE(SameGuid(fake::LastCreateGuid(), Numbered(1).guid));
    EXPECT_EQ(fake::LiveDevices(), 1);
    EXPECT_EQ(fake::LiveBuffers(), 1);

    // The new ring is read from its beginning.
    EXPECT_EQ(capture.readOffset, 0u);
    const size_t first = Deliver(11);
    ASSERT_TRUE(Read(out, 10));
    EXPECT_EQ(out, Stream(first, 10));
}

// Each row makes one platform operation fail once, on a restart of a running capture
// followed by a read, and says what Start and Read return and what is left.
struct FailingOpCase {
    const char* name;
    Op op;
    int call;       // which call of the operation, counted from the restart, fails
    bool started;   // what the restart returns; when true a device and a ring stay open
    bool read;      // what the first read returns
    bool consumed;  // whether that read copied and consumed its bytes
    bool lost;      // whether the failure makes the running ring lost
};

class FailingOp : public CaptureTest, public ::testing::WithParamInterface<FailingOpCase> {};

TEST_P(FailingOp, OnRestartAndRead) {
    const FailingOpCase& c = GetParam();
    constexpr uint32_t kBytes = 20;
    DSCapture& capture = Make(Devices(2));
    ASSERT_TRUE(capture.Start(0, kRing, kRate));
    Deliver(31);
    Bytes out;
    ASSERT_TRUE(Read(out, 30));

    fake::FailCall(c.op, c.call);
    EXPECT_EQ(capture.Start(1, kRing, kRate), c.started);
    EXPECT_EQ(fake::LiveDevices(), c.started ? 1 : 0);
    EXPECT_EQ(fake::LiveBuffers(), c.started ? 1 : 0);
    EXPECT_EQ(capture.captureBuffer != nullptr, c.started);
    EXPECT_EQ(capture.captureDevice != nullptr, c.started);

    const size_t first = fake::BufferOpen() ? Deliver(kBytes + 1) : 0;
    EXPECT_EQ(Read(out, kBytes), c.read);
    EXPECT_EQ(out, c.consumed ? Stream(first, kBytes) : Bytes(kBytes, kUntouched));
    if (c.started && c.lost) {
        // A ring that failed to answer while running is lost: it is asked nothing
        // more, however much waits, until a new start opens capture again.
        EXPECT_EQ(capture.State(), 2);
        Deliver(kBytes);
        const int callsBefore = fake::Calls(c.op);
        EXPECT_FALSE(Read(out, kBytes));
        EXPECT_EQ(capture.State(), 2);
        EXPECT_EQ(fake::Calls(c.op), callsBefore);
        ASSERT_TRUE(capture.Start(1, kRing, kRate));
        EXPECT_EQ(capture.State(), 1);
        Deliver(kBytes + 1);
        EXPECT_TRUE(Read(out, kBytes));
    } else if (c.started) {
        EXPECT_EQ(capture.State(), 1);
        EXPECT_EQ(capture.readOffset, c.consumed ? kBytes : 0u);
        // Once the failure has passed, reading goes on from where the last read left it.
        Deliver(kBytes);
        ASSERT_TRUE(Read(out, kBytes));
        EXPECT_EQ(out, Stream(first + (c.consumed ? kBytes : 0), kBytes));
    } else {
        EXPECT_EQ(capture.State(), 0);
        // Nothing half-open is left behind: a later start works as from scratch.
        ASSERT_TRUE(capture.Start(1, kRing, kRate));
        EXPECT_EQ(fake::LiveDevices(), 1);
        EXPECT_EQ(fake::LiveBuffers(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DSCapture, FailingOp,
    ::testing::Values(FailingOpCase{"DeviceCreate", Op::Create, 1, false, false, false, false},
                      FailingOpCase{"RingCreate", Op::CreateBuffer, 1, false, false, false, false},
                      FailingOpCase{"RateQuery", Op::GetFormat, 1, false, false, false, false},
                      FailingOpCase{"BlockAlignQuery", Op::GetFormat, 2, false, false, false, false},
                      FailingOpCase{"OldRingStop", Op::Stop, 1, true, true, true, false},
                      // A ring that did not start would never deliver.
                      FailingOpCase{"RingStart", Op::Start, 1, false, false, false, false},
                      FailingOpCase{"CapsQuery", Op::GetCaps, 1, true, false, false, true},
                      FailingOpCase{"PositionQuery", Op::GetPosition, 1, true, false, false, true},
                      FailingOpCase{"Lock", Op::Lock, 1, true, false, false, true},
                      FailingOpCase{"Unlock", Op::Unlock, 1, true, false, true, false}),
    ByName());

// A running ring whose position stands still while it is asked often enough is lost,
// as a ring is on platforms that keep answering for a device that has gone; where the
// platform reports its rings' loss itself, a still ring is only a pause, and what
// arrives after it is read. Each row asks `asks` times, `every` ms apart on the fake
// clock, through State or Read.
struct FrozenCase {
    const char* name;
    DWORD startTick;  // the clock at Start
    DWORD every;
    int asks;
    bool moves;    // a sample arrives before each ask
    bool byRead;   // asked through Read rather than State
    int lostAt;    // the first ask that finds the ring lost; 0: none does
    bool reportsLoss = false;  // the platform says so itself
};

class Frozen : public CaptureTest, public ::testing::WithParamInterface<FrozenCase> {};

TEST_P(Frozen, RingIsLostAfterTwoSecondsWithoutMovingWhileAskedOften) {
    const FrozenCase& c = GetParam();
    fake::SetReportsLoss(c.reportsLoss);
    DSCapture& capture = Make();
    fake::AdvanceClock(c.startTick);
    ASSERT_TRUE(capture.Start(-1, kRing, kRate));
    EXPECT_EQ(capture.State(), 1);
    Bytes out;
    int lostAt = 0;
    for (int ask = 1; ask <= c.asks && lostAt == 0; ++ask) {
        fake::AdvanceClock(c.every);
        if (c.moves) Deliver(2);
        if (c.byRead) Read(out, 20);
        if ((c.byRead ? (capture.lost ? 2 : 1) : capture.State()) == 2) lostAt = ask;
    }
    EXPECT_EQ(lostAt, c.lostAt);
    if (lostAt == 0) {
        Deliver(21);
        EXPECT_TRUE(Read(out, 20)) << "what arrives after the asks is read";
        EXPECT_EQ(capture.State(), 1);
        return;
    }

    // Lost for good: what arrives later is not read, and the ring is asked nothing.
    Deliver(100);
    const int positions = fake::Calls(Op::GetPosition);
    EXPECT_FALSE(Read(out, 20));
    EXPECT_EQ(capture.State(), 2);
    EXPECT_EQ(fake::Calls(Op::GetPosition), positions);
    // A new start runs again; a stop runs nothing.
    ASSERT_TRUE(capture.Start(-1, kRing, kRate));
    EXPECT_EQ(capture.State(), 1);
    Deliver(21);
    EXPECT_TRUE(Read(out, 20));
    capture.Stop();
    EXPECT_EQ(capture.State(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    DSCapture, Frozen,
    ::testing::Values(FrozenCase{"AskedEvery100ms", 0, 100, 30, false, false, 20},
                      FrozenCase{"ReadEvery100ms", 0, 100, 30, false, true, 20},
                      FrozenCase{"AskedEvery500ms", 0, 500, 10, false, false, 4},
                      FrozenCase{"AcrossTheTickCounterWrap", 0xFFFFFFFFu - 1000u, 100, 30, false, false, 20},
                      FrozenCase{"MovingAskedEvery100ms", 0, 100, 100, true, false, 0},
                      FrozenCase{"MovingReadEvery100ms", 0, 100, 100, true, true, 0},
                      FrozenCase{"AskedEvery600msTellsNothing", 0, 600, 20, false, false, 0},
                      FrozenCase{"StillForTenSecondsWhereThePlatformTells", 0, 100, 100, false, false, 0, true},
                      FrozenCase{"ReadStillWhereThePlatformTells", 0, 100, 100, false, true, 0, true}),
    ByName());

// Requests Start turns down: a ring in another format than asked, or no usable rate.
struct RefusedCase {
    const char* name;
    DWORD reportedRate;  // what the ring says it delivers; 0: as asked
    WORD reportedAlign;  // likewise
    int32_t rate;
    bool createsDevice;
};

class Refused : public CaptureTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, StartFailsAndLeavesNothingOpen) {
    const RefusedCase& c = GetParam();
    DSCapture& capture = Make(Devices(2));
    ASSERT_TRUE(capture.Start(0, kRing, kRate));
    Deliver(31);
    Bytes out;
    ASSERT_TRUE(Read(out, 30));

    fake::ReportFormat(c.reportedRate, c.reportedAlign);
    const int createsBefore = fake::Calls(Op::Create);
    EXPECT_FALSE(capture.Start(1, kRing, c.rate));
    EXPECT_EQ(fake::Calls(Op::Create) - createsBefore, c.createsDevice ? 1 : 0);
    EXPECT_EQ(fake::LiveDevices(), 0);
    EXPECT_EQ(fake::LiveBuffers(), 0);
    const int capsBefore = fake::Calls(Op::GetCaps);
    EXPECT_FALSE(Read(out, 2));
    EXPECT_EQ(fake::Calls(Op::GetCaps), capsBefore);

    fake::ReportFormat(0, 0);
    EXPECT_TRUE(capture.Start(1, kRing, kRate));
}

INSTANTIATE_TEST_SUITE_P(DSCapture, Refused,
                         ::testing::Values(RefusedCase{"OtherRate", kRate + 1, 0, kRate, true},
                                           RefusedCase{"HalfTheRate", kRate / 2, 0, kRate, true},
                                           RefusedCase{"BlockAlignFour", 0, 4, kRate, true},
                                           RefusedCase{"BlockAlignOne", 0, 1, kRate, true},
                                           RefusedCase{"ZeroRate", 0, 0, 0, false},
                                           RefusedCase{"NegativeRate", 0, 0, -kRate, false},
                                           RefusedCase{"SmallestRate", 0, 0, kInt32Min, false},
                                           // Outside 8000..384000 Hz the platform is not asked.
                                           RefusedCase{"OneHz", 0, 0, 1, false},
                                           RefusedCase{"JustBelowTheRange", 0, 0, 7999, false},
                                           RefusedCase{"JustAboveTheRange", 0, 0, 384001, false},
                                           RefusedCase{"LargestRate", 0, 0, kInt32Max, false}),
                         ByName());

// --- Channels --------------------------------------------------------------------

// Channel 0 asks for the mono ring; channels 1 and 2 for a ring of two channels as
// long in time, from which each read takes the one channel. A device of one channel
// gives one (as the library's own backends do): it serves channel 1, not channel 2.
struct ChannelCase {
    const char* name;
    WORD deviceChannels;
    int channel;
    bool starts;
    uint32_t frameBytes;  // of the ring the device gives
    uint32_t pickedAt;    // the byte of a frame at which the samples read begin
};

class Channel : public CaptureTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(Channel, TakesItsSamplesFromTheRingTheDeviceGivesAcrossTheEnd) {
    const ChannelCase& c = GetParam();
    fake::SetDeviceChannels(c.deviceChannels);
    DSCapture& capture = Make();
    const bool started = capture.Start(-1, kRing, kRate, c.channel);
    const WORD asked = c.channel == 0 ? 1 : 2;
    if (c.channel >= 0 && c.channel <= 2) {
        EXPECT_EQ(fake::LastRequestedFormat().nChannels, asked);
        EXPECT_EQ(fake::LastRequestedFormat().nBlockAlign, 2 * asked);
        EXPECT_EQ(fake::LastRequestedFormat().nAvgBytesPerSec, 2u * asked * kRate);
        EXPECT_EQ(fake::LastBufferDesc().dwBufferBytes, kRing * asked);
    }
    ASSERT_EQ(started, c.starts);
    if (!c.starts) {
        EXPECT_EQ(fake::LiveBuffers(), 0);
        return;
    }

    // 45 samples, then 10 more that run across the end of a two-channel ring.
    const uint32_t ring = kRing * asked;
    Deliver(45 * c.frameBytes + 1);
    Bytes out;
    ASSERT_TRUE(Read(out, 90));
    Deliver(10 * c.frameBytes);
    ASSERT_TRUE(Read(out, 20));
    Bytes expected;
    for (size_t k = 0; k < 10; ++k)
        for (size_t b = 0; b < 2; ++b) expected.push_back(StreamByte((45 + k) * c.frameBytes + c.pickedAt + b));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(capture.readOffset, 55 * c.frameBytes % ring);
}

INSTANTIATE_TEST_SUITE_P(DSCapture, Channel,
                         ::testing::Values(ChannelCase{"MixOfAStereoDevice", 2, 0, true, 2, 0},
                                           ChannelCase{"FirstOfTwo", 2, 1, true, 4, 0},
                                           ChannelCase{"SecondOfTwo", 2, 2, true, 4, 2},
                                           ChannelCase{"MonoDevice", 1, 0, true, 2, 0},
                                           ChannelCase{"OnlyChannelOfAMonoDeviceIsTheFirst", 1, 1, true, 2, 0},
                                           ChannelCase{"MonoDeviceHasNoSecond", 1, 2, false, 0, 0},
                                           ChannelCase{"NoThirdChannel", 2, 3, false, 0, 0},
                                           ChannelCase{"NegativeChannel", 2, -1, false, 0, 0}),
                         ByName());

// --- Read ------------------------------------------------------------------------

// Each row places the read offset and the write position in a ring of kRing bytes
// and reads once: the capture device first consumes `offset` bytes, then `waiting`
// bytes lie between its offset and the platform's write position (more than a ring
// when the writer has lapped the reader).
struct SpanCase {
    const char* name;
    uint32_t offset;
    uint32_t waiting;
    uint32_t bytes;
    bool ok;
    size_t first;  // stream index of the first byte read back
    uint32_t offsetAfter;
};

class Span : public CaptureTest, public ::testing::WithParamInterface<SpanCase> {};

TEST_P(Span, ReadsTheOldestBytesWhenMoreThanAskedAreWaiting) {
    const SpanCase& c = GetParam();
    DSCapture& capture = Make();
    ASSERT_TRUE(capture.Start(-1, kRing, kRate));
    Bytes out;
    if (c.offset > 0) {
        Deliver(c.offset + 1);
        ASSERT_TRUE(Read(out, c.offset));
        ASSERT_EQ(capture.readOffset, c.offset);
        Deliver(c.waiting - 1);
    } else {
        Deliver(c.waiting);
    }

    EXPECT_EQ(Read(out, c.bytes), c.ok);
    EXPECT_EQ(capture.readOffset, c.offsetAfter);
    EXPECT_EQ(out, c.ok ? Stream(c.first, c.bytes) : Bytes(c.bytes, kUntouched));
}

INSTANTIATE_TEST_SUITE_P(
    Positions, Span,
    ::testing::Values(SpanCase{"FreshRingExactlyAsManyWaiting", 0, 20, 20, false, 0, 0},
                      SpanCase{"FreshRingOneMoreWaiting", 0, 21, 20, true, 0, 20},
                      SpanCase{"InsideTheRing", 10, 21, 20, true, 10, 30},
                      SpanCase{"EndingAtTheRingEnd", 80, 21, 20, true, 80, 0},
                      SpanCase{"CrossingTheRingEnd", 90, 21, 20, true, 90, 10},
                      SpanCase{"WritePositionWrappedSpanDoesNot", 90, 15, 5, true, 90, 95},
                      SpanCase{"ExactlyAsManyWaitingAcrossTheEnd", 90, 20, 20, false, 0, 90},
                      SpanCase{"AllButOneByteOfTheRing", 50, 99, 98, true, 50, 48}),
    ByName());

// A writer more than a ring ahead has overwritten the oldest bytes; the reader sees
// only the waiting count modulo the ring size.
INSTANTIATE_TEST_SUITE_P(LappedReader, Span,
                         ::testing::Values(SpanCase{"LappedOnce", 0, 130, 29, true, 100, 29},
                                           SpanCase{"LappedLeavingExactlyAsMany", 0, 130, 30, false, 0, 0},
                                           SpanCase{"ExactlyOneLapLooksEmpty", 0, kRing, 1, false, 0, 0},
                                           SpanCase{"LappedTwiceFromMidRing", 40, 250, 49, true, 240, 89}),
                         ByName());

TEST_F(CaptureTest, ReadRefusesNullDestinationAndZeroBytesWithoutAskingThePlatform) {
    DSCapture& capture = Make();
    ASSERT_TRUE(capture.Start(-1, kRing, kRate));
    Deliver(50);
    unsigned char out[20];

    EXPECT_FALSE(capture.Read(nullptr, sizeof out));
    EXPECT_FALSE(capture.Read(out, 0));
    EXPECT_EQ(fake::Calls(Op::GetCaps), 0);
    EXPECT_EQ(fake::Calls(Op::Lock), 0);
    EXPECT_EQ(capture.readOffset, 0u);

    EXPECT_TRUE(capture.Read(out, sizeof out));
}

TEST_F(CaptureTest, ReadWithoutARingFails) {
    DSCapture& capture = Make();
    unsigned char out[20];
    EXPECT_FALSE(capture.Read(out, sizeof out));

    ASSERT_TRUE(capture.Start(-1, kRing, kRate));
    Deliver(50);
    capture.Stop();
    EXPECT_FALSE(capture.Read(out, sizeof out));
    EXPECT_EQ(fake::Calls(Op::GetCaps), 0);
}

// Regions from Lock that do not cover exactly the span asked for are handed back
// unread: nothing is copied or consumed and the lock is released.
struct BadLockCase {
    const char* name;
    bool crossing;  // whether the span asked for runs past the end of the ring
    EditLock edit;
};

class BadLock : public CaptureTest, public ::testing::WithParamInterface<BadLockCase> {};

TEST_P(BadLock, ReadUnlocksAndCopiesNothing) {
    constexpr uint32_t kBytes = 20;
    const uint32_t offset = GetParam().crossing ? 90 : 10;
    DSCapture& capture = Make();
    ASSERT_TRUE(capture.Start(-1, kRing, kRate));
    Bytes out;
    Deliver(offset + 1);
    ASSERT_TRUE(Read(out, offset));
    Deliver(kBytes);
    capture.captureBuffer = new RingInterposer(capture.captureBuffer, nullptr, GetParam().edit);
    const int unlocksBefore = fake::Calls(Op::Unlock);

    EXPECT_FALSE(Read(out, kBytes));
    EXPECT_EQ(out, Bytes(kBytes, kUntouched));
    EXPECT_EQ(capture.readOffset, offset);
    EXPECT_EQ(fake::Calls(Op::Unlock) - unlocksBefore, 1);

    // The fake refuses a second Lock while one is held, so this also shows the release.
    ASSERT_TRUE(Read(out, kBytes));
    EXPECT_EQ(out, Stream(offset, kBytes));
}

INSTANTIATE_TEST_SUITE_P(
    DSCapture, BadLock,
    ::testing::Values(BadLockCase{"FirstRegionShort", false, [](Regions& r) { r.firstBytes -= 2; }},
                      BadLockCase{"FirstRegionLong", false, [](Regions& r) { r.firstBytes += 2; }},
                      BadLockCase{"NoFirstRegion", false, [](Regions& r) { r.first = nullptr; }},
                      BadLockCase{"UnaskedSecondRegion", false,
                                  [](Regions& r) {
                                      r.second = r.first;
                                      r.secondBytes = 2;
                                  }},
                      BadLockCase{"SecondRegionMissing", true,
                                  [](Regions& r) {
                                      r.second = nullptr;
                                      r.secondBytes = 0;
                                  }},
                      BadLockCase{"SecondRegionShort", true, [](Regions& r) { r.secondBytes -= 2; }},
                      BadLockCase{"SecondRegionLong", true, [](Regions& r) { r.secondBytes += 2; }},
                      BadLockCase{"FirstShortSecondRight", true, [](Regions& r) { r.firstBytes -= 2; }},
                      BadLockCase{"FirstLongerThanTheSpan", true, [](Regions& r) { r.firstBytes = 22; }}),
    ByName());

// --- Stop and destruction --------------------------------------------------------

TEST_F(CaptureTest, StopIsSafeToRepeat) {
    DSCapture& capture = Make();
    capture.Stop();
    ASSERT_TRUE(capture.Start(-1, kRing, kRate));
    capture.Stop();
    capture.Stop();

    EXPECT_EQ(fake::Calls(Op::Stop), 1);
    EXPECT_EQ(fake::LiveDevices(), 0);
    EXPECT_EQ(fake::LiveBuffers(), 0);
    EXPECT_EQ(capture.captureBuffer, nullptr);
    EXPECT_EQ(capture.captureDevice, nullptr);
    EXPECT_TRUE(capture.Start(-1, kRing, kRate));
}

TEST_F(CaptureTest, DestructionWhileRunningStopsAndReleasesTheRingThenTheDevice) {
    DSCapture& capture = Make(Devices(1));
    ASSERT_TRUE(capture.Start(0, kRing, kRate));
    ReleaseLog log;
    capture.captureBuffer = new RingInterposer(capture.captureBuffer, &log);
    capture.captureDevice = new DeviceInterposer(capture.captureDevice, &log);

    capture_.reset();
    EXPECT_EQ(log.events, (std::vector<std::string>{"ring stopped", "ring released", "device released"}));
    EXPECT_EQ(fake::LiveDevices(), 0);
    EXPECT_EQ(fake::LiveBuffers(), 0);
}

}  // namespace
}  // namespace halvane
