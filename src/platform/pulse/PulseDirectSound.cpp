// The DirectSound capture entry points over a PulseAudio server (PipeWire serves the
// same protocol). The client library's own thread stands in for the platform's audio
// engine: it fills the rings; nothing here starts a thread of its own.
#include <errno.h>
#include <sched.h>
#include <time.h>

#include <exception>
#include <vector>

#include "platform/dsound.h"
#include "platform/pulse/PulseCaptureDevice.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseSources.h"

using halvane::pulse::PulseCaptureDevice;
using halvane::pulse::PulseConnection;
using halvane::pulse::Source;

HRESULT DirectSoundCaptureEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
    if (!callback) return DSERR_INVALIDPARAM;
    std::vector<Source> sources;
    try {
        // A connection of its own, closed before the first callback: the callback may
        // do anything, including opening devices.
        PulseConnection connection;
        // No server: no devices.
        if (!connection.Open()) return DS_OK;
        if (!halvane::pulse::ListSources(connection, sources)) return DSERR_GENERIC;
    } catch (const std::exception&) {
        return DSERR_OUTOFMEMORY;
    }
    if (sources.empty()) return DS_OK;

    // First the entry of the default device, the server's default source.
    if (!callback(nullptr, "Primary Sound Capture Driver", "", context)) return DS_OK;
    for (const Source& source : sources) {
        GUID guid = halvane::pulse::SourceGuid(source.name);
        if (!callback(&guid, source.description.c_str(), source.name.c_str(), context)) break;
    }
    return DS_OK;
}

HRESULT DirectSoundCaptureCreate(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device, LPUNKNOWN outer) {
    if (!device) return DSERR_INVALIDPARAM;
    *device = nullptr;
    if (outer) return DSERR_INVALIDPARAM;
    PulseCaptureDevice* made = nullptr;
    const HRESULT result = PulseCaptureDevice::Open(guid, &made);
    if (result == DS_OK) *device = made;
    return result;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec wait;
    wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}
