/*
 * Decodes samples of five encodings to doubles in 16-bit units, narrowing to float only on output.
 * DownMix averages the first two channels and hands one-channel input to TakeChannel. Both advance
 * by bytesPerFrame, so further channels and padding are skipped.
 */
#include "platform/shared/DownMix.h"

#include <cstdint>
#include <cstring>

namespace halvane::platform {

namespace {

// One sample in 16-bit units. Little-endian, as every Windows and Linux target is.
inline double Sample(const unsigned char* p, SampleEncoding encoding) {
    switch (encoding) {
        case SampleEncoding::Int16: {
            int16_t v;
            // Copied bytewise, since a sample in a packed frame may be unaligned.
            std::memcpy(&v, p, sizeof v);
            return v;
        }
        case SampleEncoding::Int24: {
            // The bytes fill the top of the word so that the sample's sign lands in bit 31; the
            // division then scales to 16-bit units: bytes 00 00 80 give -2147483648 / 65536 =
            // -32768.
            const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                                   static_cast<uint32_t>(p[1]) << 16 |
                                                   static_cast<uint32_t>(p[2]) << 24);
            return v / 65536.0;
        }
        case SampleEncoding::Int32: {
            int32_t v;
            std::memcpy(&v, p, sizeof v);
            return v / 65536.0;
        }
        case SampleEncoding::Float32: {
            float v;
            std::memcpy(&v, p, sizeof v);
            // Values beyond full scale pass through unclamped: 1.5 gives 49152.
            return static_cast<double>(v) * 32768.0;
        }
        case SampleEncoding::Float64: {
            double v;
            std::memcpy(&v, p, sizeof v);
            return v * 32768.0;
        }
    }
    return 0.0;
}

}  // namespace

size_t SampleBytes(SampleEncoding encoding) {
    switch (encoding) {
        case SampleEncoding::Int16: return 2;
        case SampleEncoding::Int24: return 3;
        case SampleEncoding::Int32: return 4;
        case SampleEncoding::Float32: return 4;
        case SampleEncoding::Float64: return 8;
    }
    return 0;
}

void DownMix(const void* data, size_t count, const FrameLayout& layout, float* out) {
    // With one channel, the second sample read below would lie in the next frame, or past the data
    // on the last.
    if (layout.channels < 2) {
        TakeChannel(data, count, layout, 0, out);
        return;
    }
    const auto* frame = static_cast<const unsigned char*>(data);
    const SampleEncoding encoding = layout.encoding;
    const size_t step = SampleBytes(encoding);
    // The mean keeps its fraction, unlike MeanOfTwo: 3 and 4 give 3.5 here, not 4.
    for (size_t i = 0; i < count; ++i, frame += layout.bytesPerFrame)
        out[i] = static_cast<float>((Sample(frame, encoding) + Sample(frame + step, encoding)) * 0.5);
}

void TakeChannel(const void* data, size_t count, const FrameLayout& layout, unsigned channel, float* out) {
    const auto* frame = static_cast<const unsigned char*>(data) + channel * SampleBytes(layout.encoding);
    for (size_t i = 0; i < count; ++i, frame += layout.bytesPerFrame)
        out[i] = static_cast<float>(Sample(frame, layout.encoding));
}

}  // namespace halvane::platform
