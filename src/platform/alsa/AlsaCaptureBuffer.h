// A capture buffer on an ALSA device: the device set to 16-bit mono at the requested
// rate (ALSA converts when the device itself cannot), and a capture thread that reads
// it a period at a time into a ring of the requested size. The thread stands in for
// the platform's audio engine, as the client library's thread does for the sound
// server.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/alsa/AlsaLib.h"
#include "platform/dsound.h"
#include "platform/shared/CaptureRing.h"

namespace halvane::alsa {

class AlsaCaptureDevice;

class AlsaCaptureBuffer final : public IDirectSoundCaptureBuffer {
public:
    // Checks the description, sets the device up and makes the ring; nothing runs yet.
    // DS_OK and a buffer with one reference (which holds one on `device`), or a
    // failure code and no buffer.
    static HRESULT Open(AlsaCaptureDevice* device, const DSCBUFFERDESC* desc, AlsaCaptureBuffer** buffer);

    ULONG Release() override;
    HRESULT GetCaps(LPDSCBCAPS caps) override;
    HRESULT GetCurrentPosition(LPDWORD capturePosition, LPDWORD readPosition) override;
    // The format as the device was set up: the rate is the one ALSA accepted.
    HRESULT GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) override;
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD audio1Bytes, LPVOID* audio2,
                 LPDWORD audio2Bytes, DWORD flags) override;
    // Only looping capture is offered: flags must hold DSCBSTART_LOOPING.
    HRESULT Start(DWORD flags) override;
    // Returns once the capture thread has ended, within about kPollMs.
    HRESULT Stop() override;
    HRESULT Unlock(LPVOID audio1, DWORD audio1Bytes, LPVOID audio2, DWORD audio2Bytes) override;

    // How long the capture thread waits for the device before it looks whether it
    // should stop.
    static constexpr int kPollMs = 20;

private:
    explicit AlsaCaptureBuffer(AlsaCaptureDevice* device);
    ~AlsaCaptureBuffer();

    HRESULT Configure(unsigned int sampleRate);
    void Capture();
    // The device has gone: every operation fails from then on.
    bool Gone() const { return lost_.load(std::memory_order_acquire); }

    AlsaCaptureDevice* device_;
    snd_pcm_t* pcm_;
    platform::CaptureRing ring_;
    WAVEFORMATEX format_ = {};
    // One period, and the device's poll descriptors, for the capture thread.
    std::vector<int16_t> period_;
    std::vector<pollfd> polls_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> lost_{false};
    // Whether the capture thread runs; used by the host's thread only.
    bool running_ = false;
};

}  // namespace halvane::alsa
