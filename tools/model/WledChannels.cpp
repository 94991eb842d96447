/*
 * Turns bar heights into channel bytes, passing over the bars once per channel to find both the
 * tallest inside it and the nearest as a fallback.
 */
#include "WledChannels.h"

#include <cmath>
#include <limits>

#include "Bands.h"

namespace tools {

std::uint8_t ByteOf(double height) {
    // The negated test sends NaN to 0 as well; further down, 0.5 gives lround(127.5) = 128.
    if (!(height > 0)) return 0;
    if (height >= 1) return 255;
    return static_cast<std::uint8_t>(std::lround(height * 255));
}

void FillChannels(const std::vector<double>& barCentres, const std::vector<double>& heights,
                  std::array<std::uint8_t, kWledChannels>& channels) {
    static const std::vector<Bar> wled = WledBars();
    for (int k = 0; k < kWledChannels; ++k) {
        const Bar& channel = wled[static_cast<std::size_t>(k)];
        // Below any height, so a bar of height 0 inside the channel still counts and the fallback
        // stays out.
        double tallest = -1;
        std::size_t nearest = 0;
        double nearestOctaves = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < barCentres.size(); ++i) {
            // `heights` needs an entry for each centre.
            if (barCentres[i] >= channel.low && barCentres[i] < channel.high && heights[i] > tallest)
                tallest = heights[i];
            const double octaves = std::fabs(std::log2(barCentres[i] / channel.centre));
            if (octaves < nearestOctaves) {
                nearestOctaves = octaves;
                nearest = i;
            }
        }
        if (tallest < 0) tallest = barCentres.empty() ? 0.0 : heights[nearest];
        channels[static_cast<std::size_t>(k)] = ByteOf(tallest);
    }
}

}  // namespace tools
