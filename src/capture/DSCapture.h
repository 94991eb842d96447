// The capture device: lists the machine's capture devices, opens one as 16-bit mono
// PCM into a looping ring, and hands out the oldest unread samples span by span.
#pragma once

#include <cstdint>

#include "capture/DirectSound.h"

namespace halvane {

class DSCapture {
public:
    static constexpr int kMaxDevices = 16;
    // The sample rates Start accepts, in Hz, on every platform.
    static constexpr int32_t kMinSampleRate = 8000;
    static constexpr int32_t kMaxSampleRate = 384000;

    // Lists the capture devices once; the list is never refreshed.
    DSCapture();
    ~DSCapture();

    DSCapture(const DSCapture&) = delete;
    DSCapture& operator=(const DSCapture&) = delete;

    // Opens device `index` (the default device when the index is not in the list)
    // with a ring of `bufferBytes` of 16-bit mono at `sampleRate` and starts it.
    // Whatever was open is closed first; a start that fails leaves nothing open. A rate
    // outside kMinSampleRate..kMaxSampleRate fails before the platform is called.
    bool Start(int32_t index, uint32_t bufferBytes, int32_t sampleRate);

    // Copies the oldest `bytes` unread bytes into `destination` and consumes them,
    // when strictly more than that are waiting. False when nothing was copied, or
    // when only the final unlock failed (the bytes are consumed then).
    bool Read(void* destination, uint32_t bytes);

    // Releases the ring and the device. Safe to repeat.
    void Stop();

    // Block alignment of the ring's actual format, or 0.
    int CurrentBlockAlign();

    IDirectSoundCapture* captureDevice = nullptr;
    IDirectSoundCaptureBuffer* captureBuffer = nullptr;
    int32_t deviceIndex = 0;
    uint32_t readOffset = 0;
    int32_t deviceCount = 0;
    GUID deviceGuids[kMaxDevices] = {};
    char* deviceNames[kMaxDevices] = {};
    char* deviceModules[kMaxDevices] = {};

private:
    static BOOL CALLBACK ListDevice(GUID* guid, const char* description, const char* module,
                                   void* context);
};

}  // namespace halvane
