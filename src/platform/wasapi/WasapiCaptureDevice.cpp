/*
 * Presents one WASAPI endpoint as a DirectSound capture device that holds just an endpoint id and
 * stream options. OpenLoopback finds the id by deriving the GUID of each listed output until one
 * matches, then hands it to OpenEndpoint, which makes the object without opening a stream. The
 * stream is first tried in CreateCaptureBuffer. The buffer made there keeps a reference on the
 * device, so the device outlives it.
 */
#include "platform/wasapi/WasapiCaptureDevice.h"

#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "platform/shared/NameGuid.h"
#include "platform/wasapi/Apartment.h"
#include "platform/wasapi/Endpoints.h"
#include "platform/wasapi/WasapiCaptureBuffer.h"

namespace halvane::wasapi {

WasapiCaptureDevice::WasapiCaptureDevice(std::wstring endpointId, const StreamOptions& options)
    : endpointId_(std::move(endpointId)), options_(options) {}

HRESULT WasapiCaptureDevice::OpenLoopback(const GUID& guid, IDirectSoundCapture** device) {
    *device = nullptr;
    // Owned by the work, which may outlive a listing that does not answer in time.
    std::shared_ptr<std::wstring> id;
    try {
        id = std::make_shared<std::wstring>();
    } catch (const std::exception&) {
        return DSERR_OUTOFMEMORY;
    }
    // `guid` refers to the caller's memory, which may be gone if the work outlives this call, so
    // the work gets a copy.
    const GUID wanted = guid;
    const HRESULT found = RunInApartment([wanted, id]() -> HRESULT {
        std::vector<Endpoint> endpoints;
        const HRESULT listed = ListEndpoints(eRender, endpoints);
        if (FAILED(listed)) return listed;
        for (const Endpoint& endpoint : endpoints) {
            if (platform::SameGuid(LoopbackGuid(endpoint.id), wanted)) {
                *id = endpoint.id;
                return S_OK;
            }
        }
        return DSERR_NODRIVER;
    });
    // A timeout counts as a failure here too, and `*id` is then not read, as the work may still
    // write it.
    if (FAILED(found)) return DSERR_NODRIVER;
    return OpenEndpoint(*id, StreamOptions{}, device);
}

HRESULT WasapiCaptureDevice::OpenEndpoint(const std::wstring& endpointId, const StreamOptions& options,
                                          IDirectSoundCapture** device) {
    *device = nullptr;
    try {
        // The new object's first reference passes to the caller.
        auto* made = new WasapiCaptureDevice(endpointId, options);
        *device = made;
    } catch (const std::exception&) {
        return DSERR_OUTOFMEMORY;
    }
    return DS_OK;
}

HRESULT WasapiCaptureDevice::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirectSoundCapture)) {
        AddRef();
        *object = static_cast<IDirectSoundCapture*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG WasapiCaptureDevice::AddRef() {
    refs_.Add();
    // Not the real count, so callers must not base decisions on it; Release does return what is
    // left.
    return 1;
}

ULONG WasapiCaptureDevice::Release() {
    const ULONG left = refs_.Drop();
    if (left == 0) delete this;
    return left;
}

HRESULT WasapiCaptureDevice::CreateCaptureBuffer(LPCDSCBUFFERDESC desc, LPDIRECTSOUNDCAPTUREBUFFER* buffer,
                                                 LPUNKNOWN outer) {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    return WasapiCaptureBuffer::Open(this, endpointId_, options_, desc, buffer);
}

HRESULT WasapiCaptureDevice::GetCaps(LPDSCCAPS caps) {
    // The caller must set dwSize beforehand; on a mismatch nothing is written.
    if (!caps || caps->dwSize != sizeof(DSCCAPS)) return DSERR_INVALIDPARAM;
    caps->dwFlags = 0;
    caps->dwFormats = 0;
    caps->dwChannels = 1;
    return DS_OK;
}

HRESULT WasapiCaptureDevice::Initialize(LPCGUID) { return DSERR_ALREADYINITIALIZED; }

}  // namespace halvane::wasapi
