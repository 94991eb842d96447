/*
 * Passes listing and opening straight to the system's own entry points. Both functions set
 * *answered before checking their arguments, so even a refused null callback or device counts as
 * this backend's answer.
 */
#include "platform/directsound/DirectSoundBackend.h"

namespace halvane::directsound {

namespace {

HRESULT Enumerate(LPDSENUMCALLBACKA callback, LPVOID context, bool* answered) {
    *answered = true;
    if (!callback) return DSERR_INVALIDPARAM;
    return ::DirectSoundCaptureEnumerateA(callback, context);
}

HRESULT Create(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device, bool* answered) {
    *answered = true;
    if (!device) return DSERR_INVALIDPARAM;
    *device = nullptr;
    return ::DirectSoundCaptureCreate(guid, device, nullptr);
}

}  // namespace

const platform::CaptureBackend kBackend = {0, "DirectSound", false, false, &Enumerate, &Create, nullptr};

}  // namespace halvane::directsound
