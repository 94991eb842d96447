// Interleaved frames of any channel count and sample encoding, in 16-bit units (full
// scale 32768): mixed to one channel as the library mixes every device (the mean of
// the first two channels, or the one channel there is; ChannelMix.h), or one channel
// taken alone. Pure DSP, no OS dependency.
#pragma once

#include <cstddef>

namespace halvane::platform {

enum class SampleEncoding { Int16, Int24, Int32, Float32, Float64 };

struct FrameLayout {
    SampleEncoding encoding;
    unsigned channels;       // at least 1
    size_t bytesPerFrame;    // at least channels times the sample's size
};

// The bytes one sample of `encoding` takes (Int24: 3, packed).
size_t SampleBytes(SampleEncoding encoding);

// Writes `count` mono samples for `count` frames of `data`.
void DownMix(const void* data, size_t count, const FrameLayout& layout, float* out);

// Writes channel `channel` (below layout.channels) of `count` frames of `data`.
void TakeChannel(const void* data, size_t count, const FrameLayout& layout, unsigned channel, float* out);

}  // namespace halvane::platform
