// The DirectSound capture interface that the capture device and every backend are
// written against, and the one header they include for it: the platform's own on
// Windows, the library's own declarations (OwnDirectSound.h) elsewhere. Which devices
// there are and how they open is the backends' (CaptureBackend.h): on Windows
// DirectSound's capture devices unchanged, and the loopback entries of the output
// endpoints over WASAPI.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>
#else
#include "platform/seam/OwnDirectSound.h"
#endif

// The one result of the library's own beside DirectSound's: the Unlock of a capture
// buffer that the library fills itself (every one but DirectSound's own capture
// devices) when the writer had lapped the reader, so that what was locked is torn or
// spliced and not consumed. The device has not gone. Its customer bit keeps it apart
// from every code the platform defines.
#define HLV_E_RING_LAPPED ((HRESULT)0xA8780001L)
