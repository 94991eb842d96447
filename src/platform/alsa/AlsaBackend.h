// ALSA capture devices behind the DirectSound capture entry points, for machines with
// no sound server: a board with a USB microphone, say. The Linux entry points choose
// between this backend and the sound server's.
#pragma once

#include "platform/seam/DirectSoundCapture.h"

namespace halvane::alsa {

// As DirectSoundCaptureEnumerateA: the default device's entry (null GUID), then each
// capture device of ALSA's device hints; nothing when there are none.
HRESULT Enumerate(LPDSENUMCALLBACKA callback, LPVOID context);

// As DirectSoundCaptureCreate, without aggregation.
HRESULT Create(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device);

}  // namespace halvane::alsa
