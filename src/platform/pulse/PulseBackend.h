// The sound server's sources behind the DirectSound capture entry points. The Linux
// entry points choose between this backend and ALSA's; PulseDirectSound.cpp offers
// it alone.
#pragma once

#include "platform/dsound.h"

namespace halvane::pulse {

// As DirectSoundCaptureEnumerateA: the default device's entry (null GUID), then each
// of the server's sources; nothing when it has none. `answered` (when given) says
// whether a server answered within kConnectTimeout; with none, nothing is listed and
// the result is DS_OK.
HRESULT Enumerate(LPDSENUMCALLBACKA callback, LPVOID context, bool* answered = nullptr);

// Whether a server answers within kConnectTimeout. Never starts one.
bool ServerAnswers();

// As DirectSoundCaptureCreate, without aggregation.
HRESULT Create(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device);

}  // namespace halvane::pulse
