// The DirectSound capture entry points over a PulseAudio server (PipeWire serves the
// same protocol) alone, for programs that need no other backend: with no server there
// are no devices. The client library's own thread stands in for the platform's audio
// engine: it fills the rings; nothing here starts a thread of its own.
#include "platform/dsound.h"
#include "platform/shared/SleepFor.h"
#include "platform/pulse/PulseBackend.h"

HRESULT DirectSoundCaptureEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
    return halvane::pulse::Enumerate(callback, context);
}

HRESULT DirectSoundCaptureCreate(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device, LPUNKNOWN outer) {
    if (!device) return DSERR_INVALIDPARAM;
    *device = nullptr;
    if (outer) return DSERR_INVALIDPARAM;
    return halvane::pulse::Create(guid, device);
}

void Sleep(DWORD milliseconds) { halvane::platform::SleepFor(milliseconds); }

DWORD GetTickCount() { return halvane::platform::TickCount(); }
