// The DirectSound capture interface: the platform's own on Windows, ours elsewhere.
#pragma once

// HALVANE_DSOUND_SHIM selects ours on Windows too, for tests against the fake backend.
#if defined(_WIN32) && !defined(HALVANE_DSOUND_SHIM)
// On Windows the capture device lists and opens devices through the library's own
// entry points (they bring the platform's DirectSound declarations): DirectSound's
// devices unchanged, then the loopback entries of the output endpoints, which
// DirectSound cannot capture (platform/windows/).
#include "platform/windows/WindowsDirectSound.h"
#define DirectSoundCaptureEnumerateA halvane::windows::EnumerateCaptureDevices
#define DirectSoundCaptureCreate halvane::windows::CreateCaptureDevice
#else
#include "platform/dsound.h"
#endif
