// A capture buffer over a CaptureRing, as every backend that fills a ring itself
// offers it (the sound server's, ALSA's, WASAPI loopback): it owns the ring, the
// delivered format and whether the device has gone, and answers the operations that
// look only at those (GetCaps, GetCurrentPosition, GetFormat, Lock, Unlock) the same
// way for all. A backend adds opening, Start, Stop, Release and the thread that
// fills the ring; once its device has gone it calls MarkGone, and from then on every
// operation fails with DSERR_NODRIVER once its arguments have been checked.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/seam/DirectSoundCapture.h"
#include "platform/shared/CaptureRing.h"

namespace halvane::platform {

// A ring description the capture device may ask for: 16-bit PCM of one channel (the
// mix) or two (the device's first two) at a rate from 1 to maxRate, a ring of whole
// frames from 4 bytes up, no effects. DS_OK, or the code DirectSound gives for what is
// wrong.
HRESULT CheckBufferDescription(const DSCBUFFERDESC* desc, DWORD maxRate);

// The record of 16-bit PCM of `channels` at `rate`.
WAVEFORMATEX Pcm16(DWORD rate, WORD channels);
inline WAVEFORMATEX MonoPcm16(DWORD rate) { return Pcm16(rate, 1); }

class RingCaptureBuffer : public IDirectSoundCaptureBuffer {
public:
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCBCAPS caps) override;
    // Both positions are the published write position: everything written is safe to read.
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD capturePosition, LPDWORD readPosition) override;
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) override;
    // Copies the span out of the ring, and the regions point into that copy, so that
    // the reader never reads bytes the writer is writing. A reader that goes on from
    // where its last read ended is followed through the count of bytes written; one
    // that asks for another offset reads the latest bytes written there.
    HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD audio1Bytes, LPVOID* audio2,
                                   LPDWORD audio2Bytes, DWORD flags) override;
    // Ends the read the regions were locked for: DS_OK when they hold exactly the
    // bytes written there, and the reader has moved past them. HLV_E_RING_LAPPED when
    // the writer had lapped the reader (the copy is torn or spliced, and nothing was
    // consumed); the reader then goes on from another offset.
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID audio1, DWORD audio1Bytes, LPVOID audio2, DWORD audio2Bytes) override;

protected:
    RingCaptureBuffer() = default;
    ~RingCaptureBuffer();

    RingCaptureBuffer(const RingCaptureBuffer&) = delete;
    RingCaptureBuffer& operator=(const RingCaptureBuffer&) = delete;

    // Makes the ring of `size` bytes and the reader's copy of it. False when out of
    // memory or size is 0.
    bool AllocateRing(uint32_t size);

    // The device delivers frames of `deviceChannels` 16-bit samples at `rate`, and the
    // description asked for `wanted` channels: sets the format reported, with two
    // channels only where the device has two or more. Call before anyone reads.
    void DeliverFrom(DWORD rate, unsigned wanted, unsigned deviceChannels);
    // Writer side, before the first write: the device's frames have `deviceChannels`
    // after all (as many as DeliverFrom was told, or more of two or more).
    void MixFromChannels(unsigned deviceChannels) { deviceChannels_ = deviceChannels > 0 ? deviceChannels : 1; }
    // Writer side: `frames` of the device's frames, mixed into the ring's (ChannelMix.h).
    void WriteFrames(const int16_t* frames, size_t count);
    // The bytes of one of the device's frames.
    size_t DeviceFrameBytes() const { return sizeof(int16_t) * deviceChannels_; }
    // Writer side: `count` frames of silence.
    void WriteSilence(size_t count) { ring_.Write(nullptr, count * format_.nBlockAlign); }

    // The device has gone: every operation fails from then on. A backend with more
    // ways to tell (its connection's state) adds them.
    virtual bool Gone() const { return gone_.load(std::memory_order_acquire); }
    // Any thread may call it, the filling thread among them.
    void MarkGone() { gone_.store(true, std::memory_order_release); }

    // For tests only; the library never calls it. Right after AllocateRing, before
    // the writer or a reader runs: the ring and the reader go on as if `written` bytes
    // of silence had been written and read (CaptureRing::StartCountForTests).
    void StartCountForTests(uint64_t written) {
        ring_.StartCountForTests(written);
        readFrom_ = written;
    }

    CaptureRing ring_;
    // What GetFormat reports; set while the buffer is opened, before anyone reads it.
    WAVEFORMATEX format_ = {};

private:
    static constexpr uint64_t kNeverWritten = ~uint64_t{0};

    // The count of bytes written at which the latest bytes at `offset` begin.
    uint64_t LatestAt(DWORD offset) const;

    std::atomic<bool> gone_{false};
    unsigned deviceChannels_ = 1;
    // The writer's mixed frames on their way into the ring.
    static constexpr size_t kMixFrames = 512;
    int16_t mixed_[2 * kMixFrames] = {};
    // The reader's side, used by the reading thread only: where its next read begins
    // in the count of bytes written, its copy of the span it locked, how long that
    // span is and whether the copy holds exactly what was written there.
    uint64_t readFrom_ = 0;
    unsigned char* staging_ = nullptr;
    DWORD locked_ = 0;
    bool intact_ = false;
};

}  // namespace halvane::platform
