// A capture buffer on a WASAPI stream: the same ring of 16-bit samples, mixed from the
// endpoint's own channels as every other backend mixes them, behind the same buffer
// operations, filled by a capture thread of the library's own. The thread has its own
// multithreaded COM apartment, drains the stream every 10 ms (loopback streams give no
// events before Windows 10 1703), converts the endpoint's mix format where the
// endpoint does not convert, and writes
// silence up to the clock while the endpoint delivers nothing, as an output that
// plays nothing does. A stream that fails (the endpoint invalidated) fails every
// operation from then on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/shared/ReferenceCount.h"
#include "platform/shared/RingCaptureBuffer.h"
#include "platform/wasapi/EndpointStream.h"

namespace halvane::wasapi {

class WasapiCaptureBuffer final : public platform::RingCaptureBuffer {
public:
    // Checks the description and that the stream opens in its format; the ring is
    // made, and nothing runs. The buffer holds a reference on `device`.
    static HRESULT Open(IDirectSoundCapture* device, const std::wstring& endpointId, const StreamOptions& options,
                        LPCDSCBUFFERDESC desc, LPDIRECTSOUNDCAPTUREBUFFER* buffer);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    // The last release stops capture first.
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override;
    HRESULT STDMETHODCALLTYPE Initialize(LPDIRECTSOUNDCAPTURE device, LPCDSCBUFFERDESC desc) override;
    // Only looping capture: flags must hold DSCBSTART_LOOPING. Returns once the
    // thread has its stream running, or has failed to, or after kOpenWaitMs (a failure:
    // the thread then ends on its own once the audio system answers).
    HRESULT STDMETHODCALLTYPE Start(DWORD flags) override;
    // Ends the capture thread: returns once it has, or after kStopWaitMs.
    HRESULT STDMETHODCALLTYPE Stop() override;

    static constexpr DWORD kPollMs = 10;
    // Silence is written only once nothing has arrived for this long, so that packets
    // that are merely late are not taken for an output that plays nothing.
    static constexpr DWORD kSilenceAfterMs = 50;
    static constexpr DWORD kOpenWaitMs = 5000;
    static constexpr DWORD kStopWaitMs = 2000;

private:
    struct Session;

    WasapiCaptureBuffer(IDirectSoundCapture* device, std::wstring endpointId, const StreamOptions& options,
                        DWORD rate, unsigned wanted, unsigned endpointChannels);
    ~WasapiCaptureBuffer();

    static DWORD WINAPI ThreadMain(void* session);
    void Capture(Session* session);
    bool Current(uint32_t number) const { return session_.load(std::memory_order_acquire) == number; }

    IDirectSoundCapture* device_;
    std::wstring endpointId_;
    StreamOptions options_;
    // The host's references; the buffer itself lives on while a capture thread that
    // outlived its stop still runs (each holds one of `life_`).
    std::atomic<ULONG> hostRefs_{1};
    platform::ReferenceCount life_;
    // The number of the session that may run; a thread whose number is no longer it
    // ends.
    std::atomic<uint32_t> session_{0};
    // Used by the host's thread only.
    HANDLE thread_ = nullptr;
    bool running_ = false;
};

}  // namespace halvane::wasapi
