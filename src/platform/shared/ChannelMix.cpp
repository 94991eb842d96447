/*
 * Picks a plain copy, a two-channel pick or a mean from the channel counts.
 */
#include "platform/shared/ChannelMix.h"

#include <cstring>

namespace halvane::platform {

void MixFrames(const int16_t* in, size_t frames, unsigned deviceChannels, unsigned ringChannels, int16_t* out) {
    // Handled first because in[1] would be the next frame's sample, or past the end on the last
    // one.
    if (deviceChannels == 1) {
        std::memcpy(out, in, frames * sizeof(int16_t));
        return;
    }
    if (ringChannels == 2) {
        for (size_t i = 0; i < frames; ++i, in += deviceChannels, out += 2) {
            out[0] = in[0];
            out[1] = in[1];
        }
        return;
    }
    for (size_t i = 0; i < frames; ++i, in += deviceChannels) out[i] = MeanOfTwo(in[0], in[1]);
}

}  // namespace halvane::platform
