// WLED's sixteen audio channels from bars of any layout, as the sender fills a packet.
#ifndef HALVANE_TOOLS_WLED_CHANNELS_H
#define HALVANE_TOOLS_WLED_CHANNELS_H

#include <array>
#include <cstdint>
#include <vector>

namespace tools {

constexpr int kWledChannels = 16;

// WLED's sixteen channels from bars of another layout: each channel takes the tallest
// bar whose centre lies within its edges, or the bar nearest to it (in octaves) where
// none does. `heights` are 0..1; the channels 0..255.
void FillChannels(const std::vector<double>& barCentres, const std::vector<double>& heights,
                  std::array<std::uint8_t, kWledChannels>& channels);

// 0..1 as 0..255, rounded.
std::uint8_t ByteOf(double height);

}  // namespace tools

#endif
