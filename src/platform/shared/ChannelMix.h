// The library's own mix of a device's channels, the same for every backend that opens
// the stream itself: of each frame of 16-bit samples it keeps the first two channels
// (a device of one channel: that one), and a ring of one channel gets their mean,
// rounded to the nearest sample value with halves away from zero. One channel passes
// unchanged. Pure DSP, no OS dependency.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvane::platform {

// The channels a ring holds when `wanted` (1 or 2) are asked of a device of
// `deviceChannels`: two only where the device has two or more.
inline unsigned RingChannels(unsigned wanted, unsigned deviceChannels) {
    return wanted >= 2 && deviceChannels >= 2 ? 2 : 1;
}

// The mean of two samples, rounded to the nearest value with halves away from zero.
inline int16_t MeanOfTwo(int16_t a, int16_t b) {
    const int sum = a + b;
    return static_cast<int16_t>((sum >= 0 ? sum + 1 : sum - 1) / 2);
}

// Writes `frames` frames of `ringChannels` (1 or 2) samples to `out` from `frames`
// interleaved frames of `deviceChannels` samples at `in`.
void MixFrames(const int16_t* in, size_t frames, unsigned deviceChannels, unsigned ringChannels, int16_t* out);

}  // namespace halvane::platform
