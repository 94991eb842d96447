// The capture ring: bytes written by a backend's capture thread (the sound server's
// client thread, or a capture thread of the library's own) and read by the capture
// device's thread. Beside the position it keeps a 64-bit count of the bytes written,
// so that a reader knows exactly which bytes it asks for and can tell when the writer
// has lapped it. The writer never waits for the reader: it first announces how far it
// is about to write, then writes, then publishes the new count. A reader copies a span
// and then looks at the announcement again: when the writer had begun writing over
// the span, the copy is torn or spliced and is thrown away. Every byte is an atomic
// cell, so a reader that copies while the writer writes over it is a lapped read, not
// a data race.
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

    // Makes a zeroed ring of `size` bytes, nothing written. False when out of memory
    // or size is 0. Call once, before any writer runs.
    bool Allocate(uint32_t size);

    uint32_t Size() const { return size_; }

    // Writer side (one thread at a time): appends `bytes` bytes of `data`, or of
    // silence when data is null, wrapping at the end of the ring as often as needed,
    // then publishes the new count.
    void Write(const void* data, size_t bytes);

    // The count of bytes written and published: everything before it may be read.
    uint64_t Written() const { return written_.load(std::memory_order_acquire); }
    // The offset up to which the ring holds written data.
    uint32_t WritePosition() const { return size_ ? static_cast<uint32_t>(Written() % size_) : 0; }

    // Reader side: copies the `bytes` bytes written from count `from` on into `out`.
    // True when they are exactly those bytes; false when some were not written yet or
    // the writer had begun writing over them (a lapped reader), and `out` holds
    // nothing to use.
    bool Read(uint64_t from, void* out, size_t bytes) const;

    // For tests only; the library never calls these. From the next Write on, every
    // Write calls `hook(context)` on the writer's thread once it has announced how far
    // it writes and before it writes a byte; a null hook ends that. Call while no
    // writer runs.
    void OnAnnounceForTests(void (*hook)(void* context), void* context) {
        announceHook_ = hook;
        announceContext_ = context;
    }
    // Right after Allocate, before any writer or reader runs: the ring goes on as if
    // `written` bytes of silence had been written.
    void StartCountForTests(uint64_t written) {
        written_.store(written, std::memory_order_relaxed);
        announced_.store(written, std::memory_order_relaxed);
    }

private:
    std::atomic<unsigned char>* bytes_ = nullptr;
    uint32_t size_ = 0;
    std::atomic<uint64_t> written_{0};
    // How far the write under way reaches; at least written_.
    std::atomic<uint64_t> announced_{0};
    void (*announceHook_)(void*) = nullptr;
    void* announceContext_ = nullptr;
};

}  // namespace halvane::platform
