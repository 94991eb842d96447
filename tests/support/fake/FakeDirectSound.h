// A scriptable DirectSound capture backend for tests, driven by the test and never
// by the clock: the test says which devices exist, when bytes arrive, and which
// operation fails. One process-wide fake world; use it from one thread.
//
// It is a row of its own (platform/seam/CaptureBackend.h), which a program that links
// it captures from from the start, and again after every Reset: the fake chooses it
// through ChooseBackendsForTests (capture/CaptureBackends.h), which the shipped
// library never calls. Its rings are timed by its own clock (AdvanceClock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/seam/DirectSoundCapture.h"

namespace halvane::fake {

// The bases of the fake's objects and of tests' own in front of them. On Windows the
// interfaces are COM's: these answer the operations the capture device never calls
// (QueryInterface finds nothing, AddRef counts nothing, GetStatus and Initialize
// fail), so that a test class implements what the library's own declarations hold.
#if defined(_WIN32)
class BufferBase : public IDirectSoundCaptureBuffer {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD) override { return DSERR_GENERIC; }
    HRESULT STDMETHODCALLTYPE Initialize(LPDIRECTSOUNDCAPTURE, LPCDSCBUFFERDESC) override { return DSERR_GENERIC; }

protected:
    ~BufferBase() = default;
};
class DeviceBase : public IDirectSoundCapture {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCCAPS) override { return DSERR_GENERIC; }
    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID) override { return DSERR_GENERIC; }

protected:
    ~DeviceBase() = default;
};
#else
using BufferBase = IDirectSoundCaptureBuffer;
using DeviceBase = IDirectSoundCapture;
#endif

enum class Op {
    Enumerate,
    Create,
    CreateBuffer,
    GetFormat,
    GetCaps,
    GetPosition,
    Lock,
    Unlock,
    Start,
    Stop,
    Count  // number of operations, not one
};

const char* OpName(Op op);

struct Device {
    std::string description;
    std::string module;
    GUID guid = {};
    bool primary = false;  // the entry of the default device: listed with a null GUID
};

// A device with a GUID made from `n`, distinct for each n.
Device MakeDevice(int n, const std::string& description);

// Back to no devices, no open objects, no failures, no counted calls, and the fake's
// row chosen again. Objects still open are left to their owners, who must release them.
void Reset();

void SetDevices(const std::vector<Device>& devices);

// Makes the n-th call (1 = the next) of `op` from now fail, once.
void FailCall(Op op, int n = 1);
// Makes every call of `op` fail until cleared.
void FailAlways(Op op, bool fail = true);
int Calls(Op op);

// The channels every device has (1 after Reset): a ring of more channels than that
// comes as one channel, as the library's own backends give it.
void SetDeviceChannels(WORD channels);

// Overrides what GetFormat reports for rings made from now on (0: as asked).
void ReportFormat(DWORD sampleRate, WORD blockAlign);

// Writes bytes into the open ring at the write position and moves it on, wrapping
// at the end. False when no ring is open.
bool Deliver(const void* data, size_t bytes);
// Moves the write position without writing.
bool SetWritePosition(DWORD position);

// Whether the rings report their own loss (the row's reportsLoss), as the Linux
// backends' do; by default (and after Reset) they do not, as DirectSound's.
void SetReportsLoss(bool reports);

// The clock of the fake's rings, which only this moves (Reset sets it to 0).
// Unsigned: it wraps as the platform's does.
void AdvanceClock(DWORD milliseconds);

// What the capture device asked for and holds.
bool BufferOpen();
bool BufferRunning();
DWORD RingSize();
DWORD WritePosition();
int LiveDevices();
int LiveBuffers();
// Entries the last listing handed to the callback, the one it answered FALSE included.
int EnumeratedEntries();
bool LastCreateHadGuid();
GUID LastCreateGuid();
DSCBUFFERDESC LastBufferDesc();
WAVEFORMATEX LastRequestedFormat();

}  // namespace halvane::fake
