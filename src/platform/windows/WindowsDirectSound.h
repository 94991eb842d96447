// The capture device's DirectSound entry points on Windows. The listing is
// DirectSound's capture devices as DirectSound gives them, then one "Loopback: <name>"
// entry for each active output (render) endpoint whose loopback stream opens, the
// default output's first: what the computer plays. Opening a loopback entry's GUID
// opens a WASAPI loopback capture behind the DirectSound capture operations; every
// other GUID (and null) goes to DirectSound unchanged.
#pragma once

#include "platform/shared/DirectSoundTypes.h"

namespace halvane::windows {

HRESULT WINAPI EnumerateCaptureDevices(LPDSENUMCALLBACKA callback, LPVOID context);
HRESULT WINAPI CreateCaptureDevice(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device, LPUNKNOWN outer);

}  // namespace halvane::windows
