#include "platform/shared/CaptureRing.h"

#include <new>

namespace halvane::platform {

CaptureRing::~CaptureRing() { delete[] bytes_; }

bool CaptureRing::Allocate(uint32_t size) {
    if (size == 0 || bytes_) return false;
    // Value-initialised: every cell 0.
    bytes_ = new (std::nothrow) std::atomic<unsigned char>[size]();
    if (!bytes_) return false;
    size_ = size;
    written_.store(0, std::memory_order_relaxed);
    announced_.store(0, std::memory_order_relaxed);
    return true;
}

void CaptureRing::Write(const void* data, size_t bytes) {
    if (!bytes_ || bytes == 0) return;
    // Only this thread moves the counts, so its own last store is current.
    const uint64_t start = written_.load(std::memory_order_relaxed);
    const uint64_t end = start + bytes;
    // Announced before any byte is written: each byte is stored with release, so a
    // reader that loads one of them (with acquire) sees this announcement too.
    announced_.store(end, std::memory_order_relaxed);
    if (announceHook_) announceHook_(announceContext_);
    const auto* in = static_cast<const unsigned char*>(data);
    std::atomic<unsigned char>* const cells = bytes_;
    uint32_t position = static_cast<uint32_t>(start % size_);
    while (bytes > 0) {
        const size_t room = size_ - position;
        const size_t piece = bytes < room ? bytes : room;
        std::atomic<unsigned char>* cell = cells + position;
        if (in) {
            for (size_t i = 0; i < piece; ++i) cell[i].store(in[i], std::memory_order_release);
            in += piece;
        } else {
            for (size_t i = 0; i < piece; ++i) cell[i].store(0, std::memory_order_release);
        }
        position = piece == room ? 0 : position + static_cast<uint32_t>(piece);
        bytes -= piece;
    }
    written_.store(end, std::memory_order_release);
}

bool CaptureRing::Read(uint64_t from, void* out, size_t bytes) const {
    if (!bytes_ || bytes > size_) return false;
    const uint64_t written = Written();
    // Not all written yet, or already written over a ring later.
    if (from + bytes > written || written - from > size_) return false;
    auto* to = static_cast<unsigned char*>(out);
    uint32_t position = static_cast<uint32_t>(from % size_);
    for (size_t left = bytes; left > 0;) {
        const size_t room = size_ - position;
        const size_t piece = left < room ? left : room;
        const std::atomic<unsigned char>* cell = bytes_ + position;
        for (size_t i = 0; i < piece; ++i) to[i] = cell[i].load(std::memory_order_acquire);
        to += piece;
        left -= piece;
        position = 0;
    }
    // Read again after the copy: a byte of a later pass over the span carries the
    // announcement of that pass, so an announcement that reaches no further than a
    // ring past `from` means every byte copied is the one written at its place.
    return announced_.load(std::memory_order_relaxed) <= from + size_;
}

}  // namespace halvane::platform
