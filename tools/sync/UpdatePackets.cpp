/*
 * Turns the current levels into the bytes of one update. Wled and WledZeros both go through
 * Encode, while Osc and OscZeros write into the shared bundle_. Each returns a reference to a
 * buffer this object owns, and the next WLED packet overwrites packet_, so bytes held back for
 * later need a copy.
 */
#include "UpdatePackets.h"

#include <utility>

#include "WledChannels.h"

namespace tools::sync {

UpdatePackets::UpdatePackets(std::vector<double> barCentres) : centres_(std::move(barCentres)) {}

const std::vector<std::uint8_t>& UpdatePackets::Wled(const BarLevels& bars, const WledValues& values, bool beat) {
    WledFrame frame;
    frame.sampleRaw = static_cast<float>(values.sampleRaw);
    frame.sampleSmth = static_cast<float>(values.sampleSmth);
    frame.peak = beat;
    FillChannels(centres_, bars.Heights(), frame.fft);
    frame.magnitude = static_cast<float>(values.magnitude);
    frame.majorPeak = static_cast<float>(values.majorPeak);
    return Encode(frame);
}

const std::vector<std::uint8_t>& UpdatePackets::WledZeros() {
    // The default majorPeak of 0 goes out as 1, since Encode raises it.
    return Encode(WledFrame{});
}

const std::vector<std::uint8_t>& UpdatePackets::Osc(const BarLevels& bars, bool beat) {
    WriteUpdate(bundle_, bars.Heights(), bars.Volume(), beat);
    return bundle_.Bytes();
}

const std::vector<std::uint8_t>& UpdatePackets::OscZeros() {
    WriteUpdate(bundle_, std::vector<double>(centres_.size(), 0.0), 0.0, false);
    return bundle_.Bytes();
}

const std::vector<std::uint8_t>& UpdatePackets::Encode(WledFrame frame) {
    // The first packet carries 0, and after 255 the counter wraps to 0.
    frame.counter = counter_++;
    // Never 0: receivers take its logarithm; 1 Hz reads as no peak.
    if (!(frame.majorPeak >= 1)) frame.majorPeak = 1;
    const auto packet = EncodeWled(frame);
    packet_.assign(packet.begin(), packet.end());
    return packet_;
}

}  // namespace tools::sync
