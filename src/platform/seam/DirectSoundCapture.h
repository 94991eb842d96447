// The DirectSound capture interface that the capture device and every backend are
// written against, and the one header they include for it: the platform's own on
// Windows, the library's own declarations (OwnDirectSound.h) elsewhere and wherever
// HALVANE_DSOUND_SHIM asks for them (the tests' fake backend on Windows).
//
// On Windows the capture device lists and opens devices through two entry points of
// the library's own instead of DirectSound's (platform/windows/ implements them): the
// listing is DirectSound's capture devices as DirectSound gives them, then one
// "Loopback: <name>" entry for each active output (render) endpoint whose loopback
// stream opens, the default output's first: what the computer plays. Opening a
// loopback entry's GUID opens a WASAPI loopback capture behind the DirectSound capture
// operations; every other GUID (and null) goes to DirectSound unchanged.
#pragma once

#if defined(_WIN32) && !defined(HALVANE_DSOUND_SHIM)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

namespace halvane::windows {

HRESULT WINAPI EnumerateCaptureDevices(LPDSENUMCALLBACKA callback, LPVOID context);
HRESULT WINAPI CreateCaptureDevice(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device, LPUNKNOWN outer);
// Whether `buffer` reports the loss of its device itself: a loopback entry's buffer
// does; DirectSound's do not (Wine's keeps answering with a still position once its
// server has gone).
bool CaptureBufferReportsLoss(LPDIRECTSOUNDCAPTUREBUFFER buffer);

}  // namespace halvane::windows
#else
#include "platform/seam/OwnDirectSound.h"
#endif
