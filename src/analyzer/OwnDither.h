// The analyzer's own dither generator: -1, 0 or +1, equally likely, from a
// xorshift64* sequence that belongs to one analyzer. Unlike the C library's rand()
// it takes no lock and leaves the host's sequence alone.
#pragma once

#include <cstdint>

namespace halvane {

class OwnDither {
public:
    // Every start begins the same sequence, so the same input gives the same levels.
    void Reset() { state = kSeed; }

    // The next offset of a sequence whose state the caller keeps in a local.
    static int Next(uint64_t& s) {
        uint32_t draw;
        // 2^32 - 1 of the 2^32 draws split evenly into three; the last is drawn again.
        do {
            s ^= s >> 12;
            s ^= s << 25;
            s ^= s >> 27;
            draw = static_cast<uint32_t>((s * 2685821657736338717ULL) >> 32);
        } while (draw == UINT32_MAX);
        return static_cast<int>(draw % 3) - 1;
    }

    static constexpr uint64_t kSeed = 0x9E3779B97F4A7C15ULL;
    uint64_t state = kSeed;
};

}  // namespace halvane
