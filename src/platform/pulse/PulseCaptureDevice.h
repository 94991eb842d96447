// A capture device: one source of the sound server (or whichever source the server
// takes as its default), or what one application plays, with a connection of its own,
// so that devices used on different threads share nothing.
#pragma once

#include <string>

#include "platform/seam/DirectSoundCapture.h"
#include "platform/shared/ReferenceCount.h"
#include "platform/pulse/PulseConnection.h"

namespace halvane::pulse {

class PulseCaptureDevice final : public IDirectSoundCapture {
public:
    // Connects and, for a GUID, finds the source it stands for among the server's
    // sources (null: the server's default source). DS_OK and a device with one
    // reference, or a failure code and no device. `answered` (when given) says whether
    // a server answered.
    static HRESULT Open(const GUID* guid, PulseCaptureDevice** device, bool* answered = nullptr);

    ULONG Release() override;
    HRESULT CreateCaptureBuffer(LPCDSCBUFFERDESC desc, LPDIRECTSOUNDCAPTUREBUFFER* buffer,
                                LPUNKNOWN outer) override;

    // A buffer holds a reference to its device for as long as it lives.
    void AddRef() { refs_.Add(); }

    PulseConnection& Connection() { return connection_; }
    // The source's name, or empty for the server's default source.
    const std::string& SourceName() const { return source_; }
    // The application's name, for a device of an application's entry; else empty.
    const std::string& ApplicationName() const { return application_; }

private:
    PulseCaptureDevice() = default;
    ~PulseCaptureDevice() = default;

    platform::ReferenceCount refs_;
    PulseConnection connection_;
    std::string source_;
    std::string application_;
};

}  // namespace halvane::pulse
