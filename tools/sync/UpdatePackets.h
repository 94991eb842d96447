// The packets of one update, from the level model as it stands: WLED's audio sync packet
// and the OSC bundle, as halvane-sync sends them, and the zeros it sends at the end.
#ifndef HALVANE_SYNC_UPDATE_PACKETS_H
#define HALVANE_SYNC_UPDATE_PACKETS_H

#include <cstdint>
#include <vector>

#include "BarLevels.h"
#include "OscPacket.h"
#include "WledFields.h"
#include "WledPacket.h"

namespace tools::sync {

class UpdatePackets {
public:
    // `barCentres`: the centres of the bars the levels are of, low to high.
    explicit UpdatePackets(std::vector<double> barCentres);

    // WLED's packet of `bars` and WLED's own fields `values` now; `beat` when a beat
    // began since the last update. Each packet, zeros too, takes the next frame counter.
    const std::vector<std::uint8_t>& Wled(const BarLevels& bars, const WledValues& values, bool beat);
    const std::vector<std::uint8_t>& WledZeros();

    // The OSC bundle of `bars` now.
    const std::vector<std::uint8_t>& Osc(const BarLevels& bars, bool beat);
    const std::vector<std::uint8_t>& OscZeros();

private:
    const std::vector<std::uint8_t>& Encode(WledFrame frame);

    std::vector<double> centres_;
    OscBundle bundle_;
    std::vector<std::uint8_t> packet_;
    std::uint8_t counter_ = 0;
};

}  // namespace tools::sync

#endif
