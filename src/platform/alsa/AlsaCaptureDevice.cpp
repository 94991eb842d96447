/*
 * Turns a GUID back into an ALSA name, opens that PCM and lends it to one capture buffer at a
 * time. The PCM closes with the last reference, and the buffer holds one, so a host may release
 * the device first while the buffer goes on reading. The buffer's destructor clears hasBuffer_
 * before it drops that reference.
 */
#include "platform/alsa/AlsaCaptureDevice.h"

#include <exception>
#include <new>
#include <vector>

#include "platform/alsa/AlsaCaptureBuffer.h"
#include "platform/alsa/AlsaDevices.h"
#include "platform/alsa/QuietAlsa.h"
#include "platform/shared/NameGuid.h"

namespace halvane::alsa {

namespace {

// The name of the device `guid` stands for, or empty when no listed device has it.
std::string NameOf(const GUID* guid) {
    if (!guid) return DefaultDeviceName();
    std::vector<Device> devices;
    // A failed listing and an unknown GUID look alike to Open: both end as DSERR_NODRIVER.
    if (!ListDevices(devices)) return std::string();
    for (const Device& device : devices)
        if (platform::SameGuid(DeviceGuid(device.name), *guid)) return device.name;
    return std::string();
}

}  // namespace

HRESULT AlsaCaptureDevice::Open(const GUID* guid, AlsaCaptureDevice** device) {
    *device = nullptr;
    std::string name;
    try {
        name = NameOf(guid);
    } catch (const std::exception&) {
        return DSERR_OUTOFMEMORY;
    }
    if (name.empty()) return DSERR_NODRIVER;

    auto* made = new (std::nothrow) AlsaCaptureDevice();
    if (!made) return DSERR_OUTOFMEMORY;
    {
        QuietAlsa quiet;
        // The handle stays nonblocking, so the capture thread's reads return -EAGAIN instead of
        // waiting; it waits in poll.
        if (snd_pcm_open(&made->pcm_, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) {
            // Null keeps the destructor from closing a handle that never opened.
            made->pcm_ = nullptr;
            made->Release();
            return DSERR_NODRIVER;
        }
    }
    *device = made;
    return DS_OK;
}

AlsaCaptureDevice::~AlsaCaptureDevice() {
    if (pcm_) {
        QuietAlsa quiet;
        snd_pcm_close(pcm_);
    }
}

ULONG AlsaCaptureDevice::Release() {
    const ULONG left = refs_.Drop();
    if (left == 0) delete this;
    return left;
}

HRESULT AlsaCaptureDevice::CreateCaptureBuffer(LPCDSCBUFFERDESC desc, LPDIRECTSOUNDCAPTUREBUFFER* buffer,
                                               LPUNKNOWN outer) {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer) return DSERR_INVALIDPARAM;
    if (hasBuffer_) return DSERR_GENERIC;
    AlsaCaptureBuffer* made = nullptr;
    const HRESULT result = AlsaCaptureBuffer::Open(this, desc, &made);
    if (result != DS_OK) return result;
    // Set only on success, so after a refused format the host can try another on this device.
    hasBuffer_ = true;
    *buffer = made;
    return DS_OK;
}

}  // namespace halvane::alsa
