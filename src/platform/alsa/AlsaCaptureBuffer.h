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
#include "platform/shared/RingCaptureBuffer.h"

namespace halvane::alsa {

class AlsaCaptureDevice;

class AlsaCaptureBuffer final : public platform::RingCaptureBuffer {
public:
    // Checks the description, sets the device up and makes the ring; nothing runs yet.
    // DS_OK and a buffer with one reference (which holds one on `device`), or a
    // failure code and no buffer.
    static HRESULT Open(AlsaCaptureDevice* device, const DSCBUFFERDESC* desc, AlsaCaptureBuffer** buffer);

    ULONG Release() override;
    // Only looping capture is offered: flags must hold DSCBSTART_LOOPING.
    HRESULT Start(DWORD flags) override;
    // Returns once the capture thread has ended, within about kPollMs.
    HRESULT Stop() override;

    // How long the capture thread waits for the device before it looks whether it
    // should stop.
    static constexpr int kPollMs = 20;

private:
    explicit AlsaCaptureBuffer(AlsaCaptureDevice* device);
    ~AlsaCaptureBuffer();

    // Sets the device up; the format reported is the rate ALSA accepted.
    HRESULT Configure(unsigned int sampleRate);
    void Capture();

    AlsaCaptureDevice* device_;
    snd_pcm_t* pcm_;
    // One period, and the device's poll descriptors, for the capture thread.
    std::vector<int16_t> period_;
    std::vector<pollfd> polls_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    // Whether the capture thread runs; used by the host's thread only.
    bool running_ = false;
};

}  // namespace halvane::alsa
