/*
 * Turns the Windows list of active audio endpoints into id and name pairs, and opens an endpoint
 * again from its id. The id is the key throughout: the listing drops a device without one,
 * OpenEndpoint looks it up, and LoopbackGuid derives the entry's GUID from it. Names are only for
 * display and may be empty. ListEndpoints and OpenEndpoint create a device enumerator for the call
 * and release it before returning, so no COM object is kept between calls.
 */
#include "platform/wasapi/Endpoints.h"

// Defines the property keys of the header that follows, which no import library has.
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>
#include <objbase.h>

#include <algorithm>

#include "platform/shared/NameGuid.h"
#include "platform/wasapi/WasapiBackend.h"

namespace halvane::wasapi {

namespace {

template <typename T>
void ReleaseOf(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

std::string Utf8Text(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
    // The length -1 makes the API count the terminating null: "abc" gives size 4, and the string
    // is cut back to 3.
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

HRESULT Enumerator(IMMDeviceEnumerator** enumerator) {
    return CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                            reinterpret_cast<void**>(enumerator));
}

std::wstring IdOf(IMMDevice* device) {
    LPWSTR id = nullptr;
    std::wstring text;
    if (SUCCEEDED(device->GetId(&id)) && id) text = id;
    // The id is COM task memory, copied above before it is freed; freeing null after a failed
    // GetId does nothing.
    CoTaskMemFree(id);
    return text;
}

std::string FriendlyName(IMMDevice* device) {
    IPropertyStore* store = nullptr;
    std::string name;
    if (FAILED(device->OpenPropertyStore(STGM_READ, &store))) return name;
    PROPVARIANT value;
    PropVariantInit(&value);
    // PROPVARIANT is a union, so the type is checked before the string pointer is read.
    if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR && value.pwszVal)
        name = AnsiText(value.pwszVal);
    PropVariantClear(&value);
    store->Release();
    return name;
}

}  // namespace

std::string AnsiText(const wchar_t* text) {
    if (!text) return std::string();
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

HRESULT ListEndpoints(EDataFlow flow, std::vector<Endpoint>& endpoints) {
    endpoints.clear();
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT result = Enumerator(&enumerator);
    if (FAILED(result)) return result;
    IMMDeviceCollection* collection = nullptr;
    result = enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &collection);
    UINT count = 0;
    if (SUCCEEDED(result)) result = collection->GetCount(&count);
    for (UINT i = 0; SUCCEEDED(result) && i < count; ++i) {
        IMMDevice* device = nullptr;
        // One device that cannot be fetched is skipped and does not fail the listing.
        if (FAILED(collection->Item(i, &device))) continue;
        Endpoint endpoint{IdOf(device), FriendlyName(device)};
        device->Release();
        if (!endpoint.id.empty()) endpoints.push_back(std::move(endpoint));
    }
    IMMDevice* fallback = nullptr;
    std::wstring defaultId;
    // Without a default endpoint `defaultId` stays empty. It then matches no entry, since entries
    // without an id were dropped, and the listing still succeeds.
    if (SUCCEEDED(result) && SUCCEEDED(enumerator->GetDefaultAudioEndpoint(flow, eConsole, &fallback))) {
        defaultId = IdOf(fallback);
        fallback->Release();
    }
    ReleaseOf(collection);
    ReleaseOf(enumerator);
    // Stable, so the others keep their order: A, B, C with C the default becomes C, A, B.
    std::stable_partition(endpoints.begin(), endpoints.end(),
                          [&defaultId](const Endpoint& e) { return e.id == defaultId; });
    return result;
}

HRESULT OpenEndpoint(const std::wstring& id, IMMDevice** device) {
    *device = nullptr;
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT result = Enumerator(&enumerator);
    if (FAILED(result)) return result;
    result = enumerator->GetDevice(id.c_str(), device);
    enumerator->Release();
    if (FAILED(result)) *device = nullptr;
    return result;
}

GUID LoopbackGuid(const std::wstring& id) {
    // UTF-8 rather than AnsiText, so that the GUID does not depend on the machine's code page.
    return platform::NameGuid(Utf8Text(id), kTag);
}

// Looks at the tag alone: true does not mean that the endpoint is still there.
bool IsLoopbackGuid(const GUID& guid) { return platform::TagOf(guid) == kTag; }

}  // namespace halvane::wasapi
