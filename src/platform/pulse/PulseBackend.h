// The sound server's sources behind the DirectSound capture entry points. The Linux
// entry points choose between this backend and ALSA's.
#pragma once

#include "platform/seam/DirectSoundCapture.h"

namespace halvane::pulse {

// As DirectSoundCaptureEnumerateA: the default device's entry (null GUID), then each
// of the server's sources; nothing when it has none. `answered` (when given) says
// whether a server answered within kConnectTimeout; with none, nothing is listed and
// the result is DS_OK.
HRESULT Enumerate(LPDSENUMCALLBACKA callback, LPVOID context, bool* answered = nullptr);

// As DirectSoundCaptureCreate, without aggregation. `answered` (when given) says
// whether a server answered within kConnectTimeout. Never starts one.
HRESULT Create(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device, bool* answered = nullptr);

}  // namespace halvane::pulse
