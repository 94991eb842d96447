/*
 * Offers ALSA's capture devices as a backend row whose two functions load libasound before
 * anything else. Whether it loads decides if the row answers; failures after that are reported as
 * results of a row that did answer.
 */
#include "platform/alsa/AlsaBackend.h"

#include <exception>
#include <vector>

#include "platform/alsa/AlsaCaptureDevice.h"
#include "platform/alsa/AlsaDevices.h"
#include "platform/alsa/AlsaLibrary.h"

namespace halvane::alsa {

namespace {

HRESULT Enumerate(LPDSENUMCALLBACKA callback, LPVOID context, bool* answered) {
    *answered = false;
    if (!callback) return DSERR_INVALIDPARAM;
    // Without libasound there are no devices.
    if (!LoadAlsa()) return DS_OK;
    *answered = true;
    std::vector<Device> devices;
    try {
        if (!ListDevices(devices)) return DSERR_GENERIC;
    } catch (const std::exception&) {
        // An exception from building the list becomes a result code here, so it does not reach the
        // caller.
        return DSERR_OUTOFMEMORY;
    }
    // Without devices the default entry is left out too, though the row has answered.
    if (devices.empty()) return DS_OK;

    // The list is a copy: the callback may do anything, including listing again.
    if (!callback(nullptr, "Primary Sound Capture Driver", "", context)) return DS_OK;
    for (const Device& device : devices) {
        GUID guid = DeviceGuid(device.name);
        if (!callback(&guid, device.description.c_str(), device.name.c_str(), context)) break;
    }
    return DS_OK;
}

HRESULT Create(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device, bool* answered) {
    *answered = false;
    if (!device) return DSERR_INVALIDPARAM;
    *device = nullptr;
    if (!LoadAlsa()) return DSERR_NODRIVER;
    *answered = true;
    AlsaCaptureDevice* made = nullptr;
    const HRESULT result = AlsaCaptureDevice::Open(guid, &made);
    if (result == DS_OK) *device = made;
    return result;
}

}  // namespace

// The null last field is the clock, so DSCapture times this row's rings with GetTickCount.
const platform::CaptureBackend kBackend = {kTag, "ALSA", true, true, &Enumerate, &Create, nullptr};

}  // namespace halvane::alsa
