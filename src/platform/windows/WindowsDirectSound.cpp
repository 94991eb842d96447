/*
 * Enumeration runs in two stages: DirectSound's own devices go straight to the caller through a
 * relay callback, then loopback entries are collected inside an apartment and handed over
 * afterwards on the calling thread. Creation sorts by GUID, so the GUIDs made while listing are
 * what later lead back to a loopback capture. A separate query tells this program's own capture
 * buffers from DirectSound's.
 */
#include "platform/seam/DirectSoundCapture.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/Apartment.h"
#include "platform/windows/EndpointStream.h"
#include "platform/windows/Endpoints.h"
#include "platform/windows/WasapiCaptureBuffer.h"
#include "platform/windows/WasapiCaptureDevice.h"

namespace halvane::windows {

namespace {

struct Listing {
    LPDSENUMCALLBACKA callback;
    LPVOID context;
    bool more;
};

// Passes DirectSound's entries on as they come, and notes whether the caller wants more.
BOOL CALLBACK PassOn(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context) {
    auto* listing = static_cast<Listing*>(context);
    // Kept in the listing because the HRESULT of the enumeration does not say that the callback
    // stopped it; without it, loopback entries would follow a caller's FALSE.
    listing->more = listing->callback(guid, description, module, listing->context) != FALSE;
    return listing->more ? TRUE : FALSE;
}

struct LoopbackEntry {
    GUID guid;
    std::string description;
    std::string module;
};

}  // namespace

HRESULT WINAPI EnumerateCaptureDevices(LPDSENUMCALLBACKA callback, LPVOID context) {
    if (!callback) return DSERR_INVALIDPARAM;
    Listing listing{callback, context, true};
    const HRESULT listed = ::DirectSoundCaptureEnumerateA(&PassOn, &listing);
    if (!listing.more) return listed;

    // Owned by the work, which may outlive a listing that does not answer in time.
    std::shared_ptr<std::vector<LoopbackEntry>> entries;
    try {
        entries = std::make_shared<std::vector<LoopbackEntry>>();
    } catch (const std::exception&) {
        return listed;
    }
    const HRESULT found = RunInApartment([entries]() -> HRESULT {
        std::vector<Endpoint> endpoints;
        const HRESULT outputs = ListEndpoints(eRender, endpoints);
        if (FAILED(outputs)) return outputs;
        for (const Endpoint& endpoint : endpoints) {
            if (!LoopbackOpens(endpoint.id)) continue;
            entries->push_back({LoopbackGuid(endpoint.id), "Loopback: " + endpoint.name, AnsiText(endpoint.id.c_str())});
        }
        return S_OK;
    });
    // After a timeout the work may still be appending, so the entries must not be read. After
    // other failures, whatever was gathered, possibly nothing, is still passed on.
    if (found == kApartmentTimedOut) return listed;
    for (LoopbackEntry& entry : *entries)
        if (!callback(&entry.guid, entry.description.c_str(), entry.module.c_str(), context)) break;
    return listed;
}

bool CaptureBufferReportsLoss(LPDIRECTSOUNDCAPTUREBUFFER buffer) {
    if (!buffer) return false;
    void* ours = nullptr;
    // Only a buffer that knows this private interface ID succeeds; the reference gained is
    // released at once.
    if (FAILED(buffer->QueryInterface(WasapiCaptureBuffer::kReportsLossIid, &ours)) || !ours) return false;
    static_cast<IDirectSoundCaptureBuffer*>(ours)->Release();
    return true;
}

HRESULT WINAPI CreateCaptureDevice(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device, LPUNKNOWN outer) {
    // The null test comes first because the GUID is dereferenced next. A loopback GUID with a null
    // device or an outer object also goes to DirectSound, which gives the result.
    if (!guid || !IsLoopbackGuid(*guid) || !device || outer) return ::DirectSoundCaptureCreate(guid, device, outer);
    return WasapiCaptureDevice::OpenLoopback(*guid, device);
}

}  // namespace halvane::windows
