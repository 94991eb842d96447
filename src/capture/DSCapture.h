// The capture device: lists the machine's capture devices (every backend's,
// CaptureBackends.h), opens one as 16-bit PCM into a looping ring (of the device's mono
// mix, or of its two channels when one of them is asked for), and hands out the oldest
// unread samples of one channel, span by span.
#pragma once

#include <cstdint>

#include "platform/seam/CaptureBackend.h"
#include "platform/seam/DirectSoundCapture.h"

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
    // with a ring of `bufferBytes` of 16-bit samples at `sampleRate` and starts it.
    // Whatever was open is closed first; a start that fails leaves nothing open. A rate
    // outside kMinSampleRate..kMaxSampleRate fails before the platform is called.
    // `channel` 0 takes the device's mono mix (a mono ring); 1 and 2 take its first or
    // second channel alone, from a ring of two channels that lasts as long (2 x
    // bufferBytes), or, for channel 1, from a ring of one channel where the device
    // gives only that. A device without the channel fails the start.
    bool Start(int32_t index, uint32_t bufferBytes, int32_t sampleRate, int channel = 0);

    // Copies the oldest `bytes` unread bytes of samples of the channel Start chose
    // into `destination` and consumes them (from a ring of two channels, twice as many
    // of the ring's bytes), when strictly more than that are waiting. False when nothing was copied, or
    // when only the final unlock failed (the bytes are consumed then). A ring that the
    // platform lapped (HLV_E_RING_LAPPED from the unlock) is no loss: the copy is
    // dropped, false, and reading goes on from half a ring behind the write position.
    bool Read(void* destination, uint32_t bytes);

    // Releases the ring and the device. Safe to repeat.
    void Stop();

    // Block alignment of the ring's actual format, or 0.
    int CurrentBlockAlign();

    // 0: no ring runs; 1: the ring runs; 2: the ring ran and the platform has lost
    // it. Asks the platform for the position first, so that a host that only asks
    // this still sees a loss.
    int State();

    // A running ring is taken as lost when the platform fails to give its size or
    // position or to lock it. Only where the backend cannot tell (its row's
    // reportsLoss is false: DirectSound's capture devices on Windows, whose ring Wine
    // keeps answering as if it ran once its server has gone) is a ring also lost
    // when its position stands still this long while it is asked at least every
    // kPollGapMs; elsewhere a still ring is a pause (a server stopped, a device
    // suspended) that ends by itself. A longer gap between two questions tells
    // nothing, since a one-second ring may have come round to the same position.
    static constexpr DWORD kFrozenLimitMs = 2000;
    static constexpr DWORD kPollGapMs = 500;

    IDirectSoundCapture* captureDevice = nullptr;
    IDirectSoundCaptureBuffer* captureBuffer = nullptr;
    int32_t deviceIndex = 0;
    uint32_t readOffset = 0;
    int32_t deviceCount = 0;
    GUID deviceGuids[kMaxDevices] = {};
    char* deviceNames[kMaxDevices] = {};
    char* deviceModules[kMaxDevices] = {};

    // Set when the running ring is lost; a new Start or Stop clears it. A lost ring
    // is not read again.
    bool lost = false;

private:
    // The clock of the backend that opened the ring.
    DWORD Now() const;
    // Records the read position the platform gave now; decides loss by a frozen one.
    void Observe(DWORD position);
    // After a lap: moves readOffset to half a ring behind the write position.
    void Resynchronise(uint32_t ringSize);
    // Copies the picked sample of each of `count` frames to `out`.
    void PickSamples(const unsigned char* frames, uint32_t count, unsigned char* out) const;

    // The ring's bytes per frame (2: one channel, 4: two) and the byte of a frame at
    // which the sample read begins.
    uint32_t frameBytes = 2;
    uint32_t pickedAt = 0;

    // The row that opened the device; null when none is open.
    const platform::CaptureBackend* backend = nullptr;
    // Whether this ring is judged by stillness too (set by Start).
    bool watchStillness = false;
    DWORD lastPosition = 0;
    DWORD lastAskedAt = 0;
    DWORD unchangedSince = 0;

    static BOOL CALLBACK ListDevice(GUID* guid, const char* description, const char* module,
                                   void* context);
};

}  // namespace halvane
