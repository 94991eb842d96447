// The capture ring: bytes written by a backend's capture thread (the sound server's
// client thread, or ALSA's capture thread of our own) and read by the capture
// device's thread. The write position is published after the bytes before it are
// written, so a reader that loads it sees those bytes. In the other direction the
// reader publishes a count of the reads it has finished, which the writer loads
// before it writes: a read of some bytes is then ordered before the writer's next
// pass over them a ring later. The writer never waits for the reader; a reader a
// whole ring behind loses what was overwritten.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace halvane::platform {

class CaptureRing {
public:
    CaptureRing() = default;
    ~CaptureRing();

    CaptureRing(const CaptureRing&) = delete;
    CaptureRing& operator=(const CaptureRing&) = delete;

    // Makes a zeroed ring of `size` bytes, write position 0. False when out of memory
    // or size is 0. Call once, before any writer runs.
    bool Allocate(uint32_t size);

    uint32_t Size() const { return size_; }
    unsigned char* Bytes() { return bytes_; }

    // Writer side (one thread at a time): appends `bytes` bytes of `data`, or of
    // silence when data is null, wrapping at the end of the ring as often as needed,
    // then publishes the new write position.
    void Write(const void* data, size_t bytes);

    // The offset up to which the ring holds written data.
    uint32_t WritePosition() const { return write_.load(std::memory_order_acquire); }

    // Reader side: it has finished copying what it read.
    void EndRead() { reads_.fetch_add(1, std::memory_order_release); }

private:
    unsigned char* bytes_ = nullptr;
    uint32_t size_ = 0;
    std::atomic<uint32_t> write_{0};
    std::atomic<uint32_t> reads_{0};
};

}  // namespace halvane::platform
