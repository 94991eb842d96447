// A capture buffer over a CaptureRing, as every backend that fills a ring itself
// offers it (the sound server's, ALSA's, WASAPI loopback): it owns the ring, the
// delivered format and whether the device has gone, and answers the operations that
// look only at those (GetCaps, GetCurrentPosition, GetFormat, Lock, Unlock) the same
// way for all. A backend adds opening, Start, Stop, Release and the thread that
// fills the ring; once its device has gone it calls MarkGone, and from then on every
// operation fails with DSERR_NODRIVER once its arguments have been checked.
#pragma once

#include <atomic>

#include "platform/seam/DirectSoundCapture.h"
#include "platform/shared/CaptureRing.h"

namespace halvane::platform {

// A ring description the capture device may ask for: 16-bit mono PCM at a rate from 1
// to maxRate, a ring of an even size from 4 bytes up, no effects. DS_OK, or the code
// DirectSound gives for what is wrong.
HRESULT CheckBufferDescription(const DSCBUFFERDESC* desc, DWORD maxRate);

// The record of 16-bit mono PCM at `rate`.
WAVEFORMATEX MonoPcm16(DWORD rate);

class RingCaptureBuffer : public IDirectSoundCaptureBuffer {
public:
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCBCAPS caps) override;
    // Both positions are the published write position: everything written is safe to read.
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD capturePosition, LPDWORD readPosition) override;
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) override;
    // The regions point into the ring itself: the reader copies what it needs, and
    // reads only up to the published write position.
    HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD audio1Bytes, LPVOID* audio2,
                                   LPDWORD audio2Bytes, DWORD flags) override;
    // Ends the read the regions were locked for.
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID audio1, DWORD audio1Bytes, LPVOID audio2, DWORD audio2Bytes) override;

protected:
    RingCaptureBuffer() = default;
    ~RingCaptureBuffer() = default;

    // The device has gone: every operation fails from then on. A backend with more
    // ways to tell (its connection's state) adds them.
    virtual bool Gone() const { return gone_.load(std::memory_order_acquire); }
    // Any thread may call it, the filling thread among them.
    void MarkGone() { gone_.store(true, std::memory_order_release); }

    CaptureRing ring_;
    // What GetFormat reports; set while the buffer is opened, before anyone reads it.
    WAVEFORMATEX format_ = {};

private:
    std::atomic<bool> gone_{false};
};

}  // namespace halvane::platform
