// Runs work in a multithreaded COM apartment on a thread of the library's own, so the
// host's thread never has its COM state touched (a host's STA thread refuses a
// multithreaded apartment anyway), and waits for it no longer than a bound: the audio
// system's calls may hang when its service hangs.
#pragma once

#include <functional>

#include "platform/seam/DirectSoundCapture.h"

namespace halvane::wasapi {

// How long RunInApartment waits by default.
constexpr DWORD kApartmentWaitMs = 3000;

// While this many apartment threads that missed their bound still wait on the audio
// system, RunInApartment starts no other and fails at once.
constexpr int kMaxLateApartments = 4;

// What RunInApartment gives when the work has not finished within its bound.
constexpr HRESULT kApartmentTimedOut = static_cast<HRESULT>(0x800705B4L);  // HRESULT_FROM_WIN32(ERROR_TIMEOUT)

// Runs a copy of `work` on a new thread inside CoInitializeEx(COINIT_MULTITHREADED)
// and waits for it at most `waitMs`: the result is work's own, the apartment's or the
// thread's failure, or kApartmentTimedOut (also at once while kMaxLateApartments
// threads are late). A thread that misses its bound finishes
// on its own later, keeping the library loaded until then; so whatever `work` writes
// must be held by the work itself (a shared_ptr captured by value), never by the
// caller's frame, and the caller reads it only after a result other than
// kApartmentTimedOut.
HRESULT RunInApartment(std::function<HRESULT()> work, DWORD waitMs = kApartmentWaitMs);

}  // namespace halvane::wasapi
