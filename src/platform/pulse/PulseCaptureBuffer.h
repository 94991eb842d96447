// A capture buffer: a record stream of 16-bit mono PCM at the requested rate (the
// server converts from whatever its source delivers) that the client library's thread
// writes into a ring of the requested size.
#pragma once

#include "platform/shared/RingCaptureBuffer.h"
#include "platform/pulse/PulseConnection.h"

namespace halvane::pulse {

class PulseCaptureDevice;

class PulseCaptureBuffer final : public platform::RingCaptureBuffer {
public:
    // Checks the description, makes the ring and connects the stream, corked. DS_OK
    // and a buffer with one reference (which holds one on `device`), or a failure
    // code and no buffer.
    static HRESULT Open(PulseCaptureDevice* device, const DSCBUFFERDESC* desc, PulseCaptureBuffer** buffer);

    ULONG Release() override;
    // Only looping capture is offered: flags must hold DSCBSTART_LOOPING.
    HRESULT Start(DWORD flags) override;
    HRESULT Stop() override;

private:
    explicit PulseCaptureBuffer(PulseCaptureDevice* device);
    ~PulseCaptureBuffer();

    HRESULT Connect(uint32_t sampleRate);
    bool Cork(bool cork);
    // The server or the source has gone: every operation fails from then on.
    bool Gone() const override;

    static void OnState(pa_stream* stream, void* self);
    static void OnReadable(pa_stream* stream, size_t bytes, void* self);

    PulseCaptureDevice* device_;
    PulseConnection& connection_;
    pa_stream* stream_ = nullptr;
    // Whether arriving data goes into the ring; changed and read with the loop locked.
    bool running_ = false;
};

}  // namespace halvane::pulse
