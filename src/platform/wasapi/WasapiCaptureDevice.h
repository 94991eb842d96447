// A capture device on one WASAPI endpoint behind the DirectSound capture interface: a
// render endpoint's loopback (what the computer plays), or, for the tests, a capture
// endpoint opened the same way without the loopback flag.
#pragma once

#include <string>

#include "platform/seam/DirectSoundCapture.h"
#include "platform/shared/ReferenceCount.h"
#include "platform/wasapi/EndpointStream.h"

namespace halvane::wasapi {

class WasapiCaptureDevice final : public IDirectSoundCapture {
public:
    // The render endpoint whose loopback entry has this GUID, among the active ones.
    // DS_OK and a device with one reference, or DSERR_NODRIVER and no device.
    static HRESULT OpenLoopback(const GUID& guid, IDirectSoundCapture** device);

    // The endpoint `endpointId` with `options`: what OpenLoopback opens with the
    // loopback options, and what the tests open capture endpoints with.
    static HRESULT OpenEndpoint(const std::wstring& endpointId, const StreamOptions& options,
                                IDirectSoundCapture** device);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // Checks the description and that the stream opens in it; the ring is not running.
    HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC desc, LPDIRECTSOUNDCAPTUREBUFFER* buffer,
                                                  LPUNKNOWN outer) override;
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCCAPS caps) override;
    // Made open already.
    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID guid) override;

private:
    WasapiCaptureDevice(std::wstring endpointId, const StreamOptions& options);
    ~WasapiCaptureDevice() = default;

    platform::ReferenceCount refs_;
    std::wstring endpointId_;
    StreamOptions options_;
};

}  // namespace halvane::wasapi
