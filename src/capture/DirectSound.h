// The DirectSound capture interface: the platform's own on Windows, ours elsewhere.
#pragma once

// HALVANE_DSOUND_SHIM selects ours on Windows too, for tests against the fake backend.
#include "platform/DirectSoundTypes.h"

#if defined(_WIN32) && !defined(HALVANE_DSOUND_SHIM)
// On Windows the capture device lists and opens devices through the library's own
// entry points: DirectSound's devices unchanged, then the loopback entries of the
// output endpoints, which DirectSound cannot capture.
#define DirectSoundCaptureEnumerateA halvane::windows::EnumerateCaptureDevices
#define DirectSoundCaptureCreate halvane::windows::CreateCaptureDevice
#endif
