/*
 * Stands in for the sound driver with one process-wide state, which the test scripts from one side
 * and the capture code meets from the other. Enumerate lists the scripted devices, Create makes a
 * device object, and that object's CreateCaptureBuffer allocates a ring and registers it as the
 * current one. Deliver and SetWritePosition then act on the current ring, while its reader sees
 * the position through GetCurrentPosition and the bytes through Lock. The operations listed in Op
 * pass through Fails, which counts them and decides whether they fail. The row tables at the end
 * make these functions the process's backend.
 */
#include "fake/FakeDirectSound.h"

#include <array>
#include <cstring>
#include <new>

#include "capture/CaptureBackends.h"

namespace halvane::fake {

namespace {

// Rings above this size are refused, as a real driver refuses what it cannot hold.
constexpr DWORD kMaxRingBytes = 64u << 20;

// Each array has one slot per operation, indexed by the Op value. `failAt` holds absolute call
// numbers, not countdowns, so several one-time failures of an operation can wait at once.
struct Failures {
    std::array<int, static_cast<size_t>(Op::Count)> calls{};
    std::array<std::vector<int>, static_cast<size_t>(Op::Count)> failAt{};
    std::array<bool, static_cast<size_t>(Op::Count)> always{};
};

class FakeBuffer;

// Makes the fake's row, of the kind the world asks for, the backends of the process.
void ChooseRow();

// Joins the objects handed out with the functions the test calls. `buffer` does not own the ring:
// the ring deletes itself in Release and clears this pointer if it is still the current one.
struct World {
    std::vector<Device> devices;
    Failures failures;
    DWORD reportRate = 0;
    WORD reportAlign = 0;
    WORD deviceChannels = 1;
    FakeBuffer* buffer = nullptr;  // the newest open ring
    int liveDevices = 0;
    int liveBuffers = 0;
    int enumerated = 0;
    bool lastCreateHadGuid = false;
    GUID lastCreateGuid = {};
    DSCBUFFERDESC lastDesc = {};
    WAVEFORMATEX lastFormat = {};
    DWORD ticks = 0;
    bool reportsLoss = false;
};

// Built on first use, so it is ready even for a static initializer, such as the one of kChosen,
// which gets here through ChooseRow before main runs.
World& TheWorld() {
    static World world;
    return world;
}

// Counts the call and tells whether it is to fail.
bool Fails(Op op) {
    Failures& f = TheWorld().failures;
    const auto i = static_cast<size_t>(op);
    const int call = ++f.calls[i];
    auto& at = f.failAt[i];
    for (size_t k = 0; k < at.size(); ++k) {
        if (at[k] == call) {
            // Erased so that it fires once. Two requests for the same call number still fail just
            // that one call, since the count has then moved past the entry left behind.
            at.erase(at.begin() + static_cast<std::ptrdiff_t>(k));
            return true;
        }
    }
    return f.always[i];
}

// Owns `ring`, which must come from new[]. There is no reference count: the first Release frees
// the ring and the object, so no pointer to either may be used afterwards.
class FakeBuffer final : public BufferBase {
public:
    FakeBuffer(unsigned char* ring, DWORD size, const WAVEFORMATEX& format)
        : ring_(ring), size_(size), format_(format) {
        ++TheWorld().liveBuffers;
    }

    ULONG STDMETHODCALLTYPE Release() override {
        World& w = TheWorld();
        // A newer ring may have taken this place already, and it must stay current. When the
        // current ring goes, an older one that is still open does not take over.
        if (w.buffer == this) w.buffer = nullptr;
        --w.liveBuffers;
        delete[] ring_;
        delete this;
        return 0;
    }

    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCBCAPS caps) override {
        if (Fails(Op::GetCaps)) return DSERR_GENERIC;
        // The caller must fill in dwSize before the call; any other size is refused and nothing is
        // written.
        if (!caps || caps->dwSize != sizeof(DSCBCAPS)) return DSERR_INVALIDPARAM;
        caps->dwFlags = 0;
        caps->dwBufferBytes = size_;
        caps->dwReserved = 0;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD capturePosition, LPDWORD readPosition) override {
        if (Fails(Op::GetPosition)) return DSERR_GENERIC;
        // One position serves as both cursors, so delivered bytes count as readable at once.
        if (capturePosition) *capturePosition = write_;
        if (readPosition) *readPosition = write_;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) override {
        if (Fails(Op::GetFormat)) return DSERR_GENERIC;
        if (!format || sizeAllocated < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
        // This is the format settled when the ring was made, so after a channel fallback or
        // ReportFormat it differs from the one requested.
        std::memcpy(format, &format_, sizeof format_);
        if (sizeWritten) *sizeWritten = sizeof format_;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD audio1Bytes, LPVOID* audio2,
                 LPDWORD audio2Bytes, DWORD /*flags*/) override {
        if (Fails(Op::Lock)) return DSERR_GENERIC;
        // A second Lock before Unlock is refused, as are an empty span and one longer than the
        // ring.
        if (!audio1 || !audio1Bytes || offset >= size_ || bytes == 0 || bytes > size_ || locked_)
            return DSERR_INVALIDPARAM;
        // A span past the end comes back in two parts. In a ring of 1000 bytes, 300 bytes from
        // offset 900 give 100 there and 200 from the start; 100 bytes from 900 end exactly at the
        // edge, so the second part is null with length 0.
        const DWORD firstBytes = bytes <= size_ - offset ? bytes : size_ - offset;
        *audio1 = ring_ + offset;
        *audio1Bytes = firstBytes;
        if (audio2) *audio2 = firstBytes < bytes ? ring_ : nullptr;
        if (audio2Bytes) *audio2Bytes = bytes - firstBytes;
        // A wrapped span needs both second outputs. The refusal comes before `locked_` is set, so
        // the caller owes no Unlock.
        if (firstBytes < bytes && (!audio2 || !audio2Bytes)) return DSERR_INVALIDPARAM;
        locked_ = true;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE Start(DWORD flags) override {
        if (Fails(Op::Start)) return DSERR_GENERIC;
        // Without the looping flag the call still succeeds, but BufferRunning then answers false.
        running_ = (flags & DSCBSTART_LOOPING) != 0;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE Stop() override {
        if (Fails(Op::Stop)) return DSERR_GENERIC;
        running_ = false;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE Unlock(LPVOID /*audio1*/, DWORD /*audio1Bytes*/, LPVOID /*audio2*/, DWORD /*audio2Bytes*/) override {
        // Cleared before the failure check, so a scripted Unlock failure does not also make the
        // next Lock fail.
        locked_ = false;
        if (Fails(Op::Unlock)) return DSERR_GENERIC;
        return DS_OK;
    }

    // Neither `running_` nor `locked_` is consulted, so a test can deliver at any moment. In a
    // ring of 8 bytes with the position at 6, four bytes land at 6, 7, 0 and 1 and leave it at 2.
    // More bytes than the ring holds overwrite the earliest of them.
    bool Write(const void* data, size_t bytes) {
        const auto* in = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i) {
            ring_[write_] = in[i];
            write_ = write_ + 1 == size_ ? 0 : write_ + 1;
        }
        return true;
    }

    bool SetWrite(DWORD position) {
        if (position >= size_) return false;
        write_ = position;
        return true;
    }

    bool running() const { return running_; }
    DWORD size() const { return size_; }
    DWORD write() const { return write_; }

private:
    // Private, so that Release is the one way to destroy the object and the live count stays true.
    ~FakeBuffer() = default;

    unsigned char* ring_;
    DWORD size_;
    WAVEFORMATEX format_;
    DWORD write_ = 0;
    bool running_ = false;
    bool locked_ = false;
};

// Keeps no link to the rings it makes: releasing the device leaves them open and working.
class FakeDevice final : public DeviceBase {
public:
    FakeDevice() { ++TheWorld().liveDevices; }

    ULONG STDMETHODCALLTYPE Release() override {
        --TheWorld().liveDevices;
        delete this;
        return 0;
    }

    HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC desc, LPDIRECTSOUNDCAPTUREBUFFER* buffer,
                                LPUNKNOWN outer) override {
        World& w = TheWorld();
        if (Fails(Op::CreateBuffer)) return DSERR_GENERIC;
        if (!desc || !buffer || outer) return DSERR_INVALIDPARAM;
        // Recorded before the checks below, so a test can inspect a request that was refused for
        // its contents. The copy is shallow, with lpwfxFormat still pointing at the caller's
        // memory, which is why the format is kept separately.
        w.lastDesc = *desc;
        if (desc->lpwfxFormat) w.lastFormat = *desc->lpwfxFormat;
        if (desc->dwSize != sizeof(DSCBUFFERDESC) || !desc->lpwfxFormat || desc->dwBufferBytes == 0 ||
            desc->dwBufferBytes > kMaxRingBytes)
            return DSERR_INVALIDPARAM;
        // The trailing parentheses zero the ring, so places not yet delivered to read as silence.
        auto* ring = new (std::nothrow) unsigned char[desc->dwBufferBytes]();
        if (!ring) return DSERR_OUTOFMEMORY;
        WAVEFORMATEX format = *desc->lpwfxFormat;
        // More channels than the device has: its own channel alone, as the library's
        // backends give it.
        if (format.nChannels > w.deviceChannels) {
            // The fallback is 16-bit mono: two channels asked at 44100 Hz from a one-channel
            // device become blocks of 2 bytes and 88200 bytes a second.
            format.nChannels = 1;
            format.nBlockAlign = 2;
            format.nAvgBytesPerSec = 2 * format.nSamplesPerSec;
        }
        // Applied after the fallback, so the test's overrides win over it.
        if (w.reportRate) format.nSamplesPerSec = w.reportRate;
        if (w.reportAlign) format.nBlockAlign = w.reportAlign;
        auto* made = new (std::nothrow) FakeBuffer(ring, desc->dwBufferBytes, format);
        if (!made) {
            delete[] ring;
            return DSERR_OUTOFMEMORY;
        }
        // From here Deliver and the ring queries mean this ring; one opened earlier stays alive
        // but receives nothing more.
        w.buffer = made;
        *buffer = made;
        return DS_OK;
    }

private:
    ~FakeDevice() = default;
};

}  // namespace

const char* OpName(Op op) {
    // The names must stand in the order of Op, whose values index them. Op::Count and anything
    // above it give "?".
    static const char* const names[] = {"Enumerate", "Create", "CreateBuffer", "GetFormat", "GetCaps",
                                        "GetPosition", "Lock", "Unlock", "Start", "Stop"};
    const auto i = static_cast<size_t>(op);
    return i < sizeof names / sizeof names[0] ? names[i] : "?";
}

Device MakeDevice(int n, const std::string& description) {
    Device d;
    d.description = description;
    d.module = "fake" + std::to_string(n);
    // Data1 carries the whole of `n` and makes the GUIDs distinct: 3 gives 0xFA4E0003. The two
    // fields below keep just its low 16 and low 8 bits.
    d.guid.Data1 = 0xFA4E0000u + static_cast<uint32_t>(n);
    d.guid.Data2 = static_cast<uint16_t>(n);
    d.guid.Data4[7] = static_cast<uint8_t>(n);
    return d;
}

// The live counts and the current ring are left alone: objects still open lower the counts when
// they are released, so zeroing them here would take them below zero.
void Reset() {
    World& w = TheWorld();
    w.devices.clear();
    w.failures = Failures{};
    w.reportRate = 0;
    w.reportAlign = 0;
    w.deviceChannels = 1;
    w.enumerated = 0;
    w.lastCreateHadGuid = false;
    w.lastCreateGuid = {};
    w.lastDesc = {};
    w.lastFormat = {};
    w.ticks = 0;
    w.reportsLoss = false;
    // Must follow the clearing of `reportsLoss`, which decides the row.
    ChooseRow();
}

void SetDevices(const std::vector<Device>& devices) { TheWorld().devices = devices; }

void FailCall(Op op, int n) {
    Failures& f = TheWorld().failures;
    const auto i = static_cast<size_t>(op);
    // Turns the relative number into an absolute one: after 3 calls, n = 1 stores 4, which the
    // next call reaches. A call that fails is counted too.
    f.failAt[i].push_back(f.calls[i] + n);
}

void FailAlways(Op op, bool fail) { TheWorld().failures.always[static_cast<size_t>(op)] = fail; }

int Calls(Op op) { return TheWorld().failures.calls[static_cast<size_t>(op)]; }

void SetDeviceChannels(WORD channels) { TheWorld().deviceChannels = channels; }

void ReportFormat(DWORD sampleRate, WORD blockAlign) {
    TheWorld().reportRate = sampleRate;
    TheWorld().reportAlign = blockAlign;
}

bool Deliver(const void* data, size_t bytes) {
    FakeBuffer* b = TheWorld().buffer;
    return b && b->Write(data, bytes);
}

bool SetWritePosition(DWORD position) {
    FakeBuffer* b = TheWorld().buffer;
    return b && b->SetWrite(position);
}

void AdvanceClock(DWORD milliseconds) { TheWorld().ticks += milliseconds; }

void SetReportsLoss(bool reports) {
    TheWorld().reportsLoss = reports;
    ChooseRow();
}

bool BufferOpen() { return TheWorld().buffer != nullptr; }
bool BufferRunning() { return TheWorld().buffer && TheWorld().buffer->running(); }
DWORD RingSize() { return TheWorld().buffer ? TheWorld().buffer->size() : 0; }
DWORD WritePosition() { return TheWorld().buffer ? TheWorld().buffer->write() : 0; }
int LiveDevices() { return TheWorld().liveDevices; }
int LiveBuffers() { return TheWorld().liveBuffers; }
int EnumeratedEntries() { return TheWorld().enumerated; }
bool LastCreateHadGuid() { return TheWorld().lastCreateHadGuid; }
GUID LastCreateGuid() { return TheWorld().lastCreateGuid; }
DSCBUFFERDESC LastBufferDesc() { return TheWorld().lastDesc; }
WAVEFORMATEX LastRequestedFormat() { return TheWorld().lastFormat; }

namespace {

HRESULT Enumerate(LPDSENUMCALLBACKA callback, LPVOID context, bool* answered) {
    *answered = true;
    if (Fails(Op::Enumerate)) return DSERR_GENERIC;
    if (!callback) return DSERR_INVALIDPARAM;
    // A copy: the descriptions handed out stay valid even if the callback changes the list.
    World& w = TheWorld();
    const std::vector<Device> devices = w.devices;
    w.enumerated = 0;
    for (const auto& d : devices) {
        // The callback gets the address of this copy, valid just until it returns, so it cannot
        // alter the list through it.
        GUID guid = d.guid;
        ++w.enumerated;
        if (!callback(d.primary ? nullptr : &guid, d.description.c_str(), d.module.c_str(), context)) break;
    }
    return DS_OK;
}

HRESULT Create(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device, bool* answered) {
    *answered = true;
    World& w = TheWorld();
    if (Fails(Op::Create)) return DSERR_NODRIVER;
    if (!device) return DSERR_INVALIDPARAM;
    // A null GUID means the default device and is accepted even with an empty list. Any other must
    // match a listed device that is not primary, since a primary entry is listed without its GUID.
    if (guid) {
        bool known = false;
        for (const auto& d : w.devices) known = known || (!d.primary && std::memcmp(&d.guid, guid, sizeof *guid) == 0);
        if (!known) return DSERR_NODRIVER;
    }
    // Written only once the GUID is accepted, so a refused Create leaves the values of the one
    // before.
    w.lastCreateHadGuid = guid != nullptr;
    w.lastCreateGuid = guid ? *guid : GUID{};
    auto* made = new (std::nothrow) FakeDevice();
    if (!made) return DSERR_OUTOFMEMORY;
    *device = made;
    return DS_OK;
}

DWORD Ticks() { return TheWorld().ticks; }

// One row, in the two kinds SetReportsLoss chooses between. Its GUIDs carry no tag:
// it takes every GUID.
const platform::CaptureBackend kSilentRow = {0, "Fake", false, false, &Enumerate, &Create, &Ticks};
const platform::CaptureBackend kReportingRow = {0, "Fake", true, false, &Enumerate, &Create, &Ticks};
const platform::CaptureBackend* const kSilentRows[] = {&kSilentRow};
const platform::CaptureBackend* const kReportingRows[] = {&kReportingRow};
const platform::BackendTable kSilentTable = {kSilentRows, 1};
const platform::BackendTable kReportingTable = {kReportingRows, 1};

// Hands over a table of static lifetime, so the pointer stays good however long it is kept.
void ChooseRow() { ChooseBackendsForTests(TheWorld().reportsLoss ? &kReportingTable : &kSilentTable); }

// A program that links the fake captures from it from the start.
[[maybe_unused]] const bool kChosen = (ChooseRow(), true);

}  // namespace

}  // namespace halvane::fake
