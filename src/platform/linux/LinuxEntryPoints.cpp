// The DirectSound capture entry points on Linux, which say which backend serves: the
// sound server's sources when a server answers, ALSA's capture devices when none does
// (a machine without a sound server, such as a board with a USB microphone). Nothing
// is remembered between calls: each listing asks which backend answers, a device is
// opened by the backend whose tag its GUID carries, whatever any listing found since,
// and each open of the default device asks again, so that analyzers listed at
// different times share nothing.
#include "platform/alsa/AlsaBackend.h"
#include "platform/seam/DirectSoundCapture.h"
#include "platform/pulse/PulseBackend.h"
#include "platform/shared/NameGuid.h"

HRESULT DirectSoundCaptureEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
    if (!callback) return DSERR_INVALIDPARAM;
    bool answered = false;
    const HRESULT listed = halvane::pulse::Enumerate(callback, context, &answered);
    if (answered) return listed;
    return halvane::alsa::Enumerate(callback, context);
}

// Every buffer here is a ring that the sound server's or ALSA's backend fills and fails
// itself once the stream, the connection or the device has gone.
bool CaptureBufferReportsLoss(IDirectSoundCaptureBuffer* buffer) { return buffer != nullptr; }

HRESULT DirectSoundCaptureCreate(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device, LPUNKNOWN outer) {
    if (!device) return DSERR_INVALIDPARAM;
    *device = nullptr;
    if (outer) return DSERR_INVALIDPARAM;
    using halvane::platform::GuidTag;
    if (!guid) {
        bool answered = false;
        const HRESULT opened = halvane::pulse::Create(nullptr, device, &answered);
        if (answered) return opened;
        return halvane::alsa::Create(nullptr, device);
    }
    switch (halvane::platform::TagOf(*guid)) {
        case GuidTag::SoundServer:
            return halvane::pulse::Create(guid, device);
        case GuidTag::Alsa:
            return halvane::alsa::Create(guid, device);
        case GuidTag::WindowsLoopback:
        case GuidTag::None:
            break;
    }
    return DSERR_NODRIVER;
}
