// A capture buffer on a WASAPI stream: the same one-second 16-bit mono ring behind the
// same buffer operations as every other backend, filled by a capture thread of the
// library's own. The thread has its own multithreaded COM apartment, drains the
// stream every 10 ms (loopback streams give no events before Windows 10 1703),
// converts the endpoint's mix format where the endpoint does not convert, and writes
// silence up to the clock while the endpoint delivers nothing, as an output that
// plays nothing does. A stream that fails (the endpoint invalidated) fails every
// operation from then on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/shared/ReferenceCount.h"
#include "platform/shared/RingCaptureBuffer.h"
#include "platform/windows/EndpointStream.h"

namespace halvane::windows {

class WasapiCaptureBuffer final : public platform::RingCaptureBuffer {
public:
    // Checks the description and that the stream opens in its format; the ring is
    // made, and nothing runs. The buffer holds a reference on `device`.
    static HRESULT Open(IDirectSoundCapture* device, const std::wstring& endpointId, const StreamOptions& options,
                        LPCDSCBUFFERDESC desc, LPDIRECTSOUNDCAPTUREBUFFER* buffer);

    // Also answers kReportsLossIid, which no buffer of DirectSound's does.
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

    // The interface of a buffer that fails its operations once its endpoint has gone.
    static constexpr GUID kReportsLossIid = {0x2240e665, 0xe74b, 0x48c2,
                                             {0xa8, 0x7d, 0x41, 0x3b, 0xe6, 0x6e, 0x6e, 0x7b}};

    static constexpr DWORD kPollMs = 10;
    // Silence is written only once nothing has arrived for this long, so that packets
    // that are merely late are not taken for an output that plays nothing.
    static constexpr DWORD kSilenceAfterMs = 50;
    static constexpr DWORD kOpenWaitMs = 5000;
    static constexpr DWORD kStopWaitMs = 2000;

private:
    struct Session;

    WasapiCaptureBuffer(IDirectSoundCapture* device, std::wstring endpointId, const StreamOptions& options,
                        DWORD rate);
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

}  // namespace halvane::windows
