// A capture device: one ALSA device, open for capture from DirectSoundCaptureCreate
// until its last reference goes. Its capture buffer configures it and reads it.
#pragma once

#include <string>

#include "platform/alsa/AlsaLib.h"
#include "platform/seam/DirectSoundCapture.h"
#include "platform/shared/ReferenceCount.h"

namespace halvane::alsa {

class AlsaCaptureDevice final : public IDirectSoundCapture {
public:
    // Finds the device the GUID stands for among the devices listed afresh (null: the
    // default device) and opens it without waiting: a device another program holds
    // fails at once. DS_OK and a device with one reference, or a failure code and no
    // device.
    static HRESULT Open(const GUID* guid, AlsaCaptureDevice** device);

    ULONG Release() override;
    // One buffer at a time: while one lives, another is refused.
    HRESULT CreateCaptureBuffer(LPCDSCBUFFERDESC desc, LPDIRECTSOUNDCAPTUREBUFFER* buffer,
                                LPUNKNOWN outer) override;

    // A buffer holds a reference to its device for as long as it lives.
    void AddRef() { refs_.Add(); }
    // Called by the buffer as it goes.
    void BufferGone() { hasBuffer_ = false; }

    snd_pcm_t* Pcm() const { return pcm_; }

private:
    AlsaCaptureDevice() = default;
    ~AlsaCaptureDevice();

    platform::ReferenceCount refs_;
    snd_pcm_t* pcm_ = nullptr;
    bool hasBuffer_ = false;
};

}  // namespace halvane::alsa
