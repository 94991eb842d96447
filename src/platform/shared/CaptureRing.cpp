#include "platform/shared/CaptureRing.h"

#include <cstring>
#include <new>

namespace halvane::platform {

CaptureRing::~CaptureRing() { delete[] bytes_; }

bool CaptureRing::Allocate(uint32_t size) {
    if (size == 0 || bytes_) return false;
    bytes_ = new (std::nothrow) unsigned char[size]();
    if (!bytes_) return false;
    size_ = size;
    write_.store(0, std::memory_order_relaxed);
    return true;
}

void CaptureRing::Write(const void* data, size_t bytes) {
    if (!bytes_) return;
    // Orders every finished read before the bytes are written over.
    (void)reads_.load(std::memory_order_acquire);
    const auto* in = static_cast<const unsigned char*>(data);
    // Only this thread moves the position, so its own last store is current.
    uint32_t position = write_.load(std::memory_order_relaxed);
    while (bytes > 0) {
        const size_t room = size_ - position;
        const size_t piece = bytes < room ? bytes : room;
        if (in) {
            std::memcpy(bytes_ + position, in, piece);
            in += piece;
        } else {
            std::memset(bytes_ + position, 0, piece);
        }
        position = piece == room ? 0 : position + static_cast<uint32_t>(piece);
        bytes -= piece;
    }
    write_.store(position, std::memory_order_release);
}

}  // namespace halvane::platform
