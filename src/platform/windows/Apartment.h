// Runs work in a multithreaded COM apartment on a thread of the library's own, so the
// host's thread never has its COM state touched (a host's STA thread refuses a
// multithreaded apartment anyway).
#pragma once

#include <functional>

#include "platform/seam/DirectSoundCapture.h"

namespace halvane::windows {

// Runs `work` on a new thread inside CoInitializeEx(COINIT_MULTITHREADED) and returns
// once it has finished: its result, or the apartment's or the thread's failure.
HRESULT RunInApartment(const std::function<HRESULT()>& work);

}  // namespace halvane::windows
