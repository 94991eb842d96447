/*
 * Lists a loopback entry for each active output whose stream opens, and opens the device that such
 * an entry's GUID names. The GUIDs are derived from endpoint ids, so Create needs nothing
 * remembered from Enumerate.
 */
#include "platform/wasapi/WasapiBackend.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/wasapi/Apartment.h"
#include "platform/wasapi/EndpointStream.h"
#include "platform/wasapi/Endpoints.h"
#include "platform/wasapi/WasapiCaptureDevice.h"

namespace halvane::wasapi {

namespace {

struct LoopbackEntry {
    GUID guid;
    std::string description;
    std::string module;
};

HRESULT Enumerate(LPDSENUMCALLBACKA callback, LPVOID context, bool* answered) {
    *answered = true;
    if (!callback) return DSERR_INVALIDPARAM;
    // Owned by the work, which may outlive a listing that does not answer in time.
    std::shared_ptr<std::vector<LoopbackEntry>> entries;
    try {
        entries = std::make_shared<std::vector<LoopbackEntry>>();
    } catch (const std::exception&) {
        return DS_OK;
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
    // After a timeout the work may still be writing to `entries`, so it is not read. A failed
    // listing leaves it empty and also ends in DS_OK, with no callbacks.
    if (found == kApartmentTimedOut) return DS_OK;
    // The callback runs on the caller's thread, outside the apartment, and ends the listing by
    // returning FALSE.
    for (LoopbackEntry& entry : *entries)
        if (!callback(&entry.guid, entry.description.c_str(), entry.module.c_str(), context)) break;
    return DS_OK;
}

// Only the GUIDs of its entries: the default capture device is DirectSound's.
HRESULT Create(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device, bool* answered) {
    *answered = guid != nullptr;
    if (!device) return DSERR_INVALIDPARAM;
    *device = nullptr;
    // A null GUID goes back as not answered; one with another tag is refused before any endpoint
    // is listed.
    if (!guid || !IsLoopbackGuid(*guid)) return DSERR_NODRIVER;
    return WasapiCaptureDevice::OpenLoopback(*guid, device);
}

}  // namespace

const platform::CaptureBackend kBackend = {kTag, "WASAPI loopback", true, false, &Enumerate, &Create, nullptr};

}  // namespace halvane::wasapi
