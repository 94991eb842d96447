#include "UpdatePackets.h"

#include <utility>

#include "WledChannels.h"

namespace tools::sync {

UpdatePackets::UpdatePackets(std::vector<double> barCentres) : centres_(std::move(barCentres)) {}

const std::vector<std::uint8_t>& UpdatePackets::Wled(const BarLevels& bars, bool beat) {
    WledFrame frame;
    frame.sampleRaw = static_cast<float>(bars.RawVolume() * 255);
    frame.sampleSmth = static_cast<float>(bars.Volume() * 255);
    frame.peak = beat;
    FillChannels(centres_, bars.Heights(), frame.fft);
    std::uint8_t loudest = 0;
    for (const std::uint8_t value : frame.fft) loudest = value > loudest ? value : loudest;
    frame.magnitude = loudest;
    frame.majorPeak = static_cast<float>(bars.MajorPeakHz());
    return Encode(frame);
}

const std::vector<std::uint8_t>& UpdatePackets::WledZeros() {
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
    frame.counter = counter_++;
    // Never 0: receivers take its logarithm; 1 Hz reads as no peak.
    if (!(frame.majorPeak >= 1)) frame.majorPeak = 1;
    const auto packet = EncodeWled(frame);
    packet_.assign(packet.begin(), packet.end());
    return packet_;
}

}  // namespace tools::sync
