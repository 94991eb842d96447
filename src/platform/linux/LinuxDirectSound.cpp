// The DirectSound capture entry points on Linux: the sound server's sources when a
// server answers, ALSA's capture devices when none does (a machine without a sound
// server, such as a board with a USB microphone). Which one serves is decided once per
// listing and kept for the whole process until the next listing; a device is opened
// by the backend that listed it.
#include <atomic>

#include "platform/alsa/AlsaBackend.h"
#include "platform/dsound.h"
#include "platform/shared/SleepFor.h"
#include "platform/pulse/PulseBackend.h"

namespace {

enum class Backend { Undecided, SoundServer, Alsa };

std::atomic<Backend> listedBy{Backend::Undecided};

}  // namespace

HRESULT DirectSoundCaptureEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
    if (!callback) return DSERR_INVALIDPARAM;
    bool answered = false;
    const HRESULT listed = halvane::pulse::Enumerate(callback, context, &answered);
    if (answered) {
        listedBy.store(Backend::SoundServer, std::memory_order_relaxed);
        return listed;
    }
    listedBy.store(Backend::Alsa, std::memory_order_relaxed);
    return halvane::alsa::Enumerate(callback, context);
}

HRESULT DirectSoundCaptureCreate(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device, LPUNKNOWN outer) {
    if (!device) return DSERR_INVALIDPARAM;
    *device = nullptr;
    if (outer) return DSERR_INVALIDPARAM;
    Backend backend = listedBy.load(std::memory_order_relaxed);
    // Nothing listed yet: decided as a listing would decide it.
    if (backend == Backend::Undecided)
        backend = halvane::pulse::ServerAnswers() ? Backend::SoundServer : Backend::Alsa;
    return backend == Backend::SoundServer ? halvane::pulse::Create(guid, device)
                                           : halvane::alsa::Create(guid, device);
}

void Sleep(DWORD milliseconds) { halvane::platform::SleepFor(milliseconds); }

DWORD GetTickCount() { return halvane::platform::TickCount(); }
