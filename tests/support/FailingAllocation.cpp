/*
 * Lets a test make one nothrow allocation of a chosen size return null. Unmatched requests go to
 * the throwing form, whose exception is turned into null here because these operators are noexcept
 * and must not let it out.
 */
#include "FailingAllocation.h"

#include <new>

std::size_t gFailArrayBytes = 0;
std::size_t gFailObjectBytes = 0;

namespace {

bool TakeFailure(std::size_t& armed, std::size_t size) {
    if (armed == 0 || size != armed) return false;
    armed = 0;
    return true;
}

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (TakeFailure(gFailArrayBytes, size)) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (TakeFailure(gFailObjectBytes, size)) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
