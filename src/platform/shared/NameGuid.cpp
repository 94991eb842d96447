#include "platform/shared/NameGuid.h"

#include <cstring>

namespace halvane::platform {

namespace {

// The offset bases of the two FNV-1a hashes that fill a GUID: the same for every
// backend, which the tag in the GUID keeps apart.
constexpr uint64_t kHighBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kLowBasis = 0x84222325cbf29ce4ull;

using namespace guid_tag;

// FNV-1a, 64 bits, from `basis`.
uint64_t Fnv1a(const std::string& text, uint64_t basis) {
    uint64_t hash = basis;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace

GUID NameGuid(const std::string& name, uint8_t tag) {
    const uint64_t high = Fnv1a(name, kHighBasis);
    const uint64_t low = Fnv1a(name, kLowBasis);
    GUID guid;
    guid.Data1 = static_cast<uint32_t>(high >> 32);
    guid.Data2 = static_cast<uint16_t>(high >> 16);
    guid.Data3 = static_cast<uint16_t>(kVersion | ((static_cast<uint16_t>(tag) << kTagShift) & kTagMask) | (high & 0xFFu));
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<uint8_t>(low >> (56 - 8 * i));
    guid.Data4[0] = static_cast<uint8_t>((guid.Data4[0] & ~kVariantMask) | kVariant);
    return guid;
}

bool SameGuid(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

}  // namespace halvane::platform
