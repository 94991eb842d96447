#include "WledPacket.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Bands.h"

namespace tools::sync {

static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4, "the wire's floats are IEEE 754 binary32");

namespace {

class LittleEndianWriter {
public:
    explicit LittleEndianWriter(std::uint8_t* out) : out_(out) {}

    void Byte(std::uint8_t value) { out_[at_++] = value; }
    void Bytes(const void* data, std::size_t size) {
        std::memcpy(out_ + at_, data, size);
        at_ += size;
    }
    void U16(std::uint16_t value) {
        Byte(static_cast<std::uint8_t>(value & 0xFFu));
        Byte(static_cast<std::uint8_t>(value >> 8));
    }
    void F32(float value) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 0; shift < 32; shift += 8) Byte(static_cast<std::uint8_t>((bits >> shift) & 0xFFu));
    }
    std::size_t Written() const { return at_; }

private:
    std::uint8_t* out_;
    std::size_t at_ = 0;
};

}  // namespace

std::array<std::uint8_t, kWledPacketSize> EncodeWled(const WledFrame& frame) {
    std::array<std::uint8_t, kWledPacketSize> packet{};
    LittleEndianWriter out(packet.data());
    out.Bytes("00002", 6);  // with its NUL
    out.U16(0);
    out.F32(frame.sampleRaw);
    out.F32(frame.sampleSmth);
    out.Byte(frame.peak ? 1 : 0);
    out.Byte(frame.counter);
    out.Bytes(frame.fft.data(), frame.fft.size());
    out.U16(0);
    out.F32(frame.magnitude);
    out.F32(frame.majorPeak);
    return packet;
}

std::uint8_t ByteOf(double height) {
    if (!(height > 0)) return 0;
    if (height >= 1) return 255;
    return static_cast<std::uint8_t>(std::lround(height * 255));
}

void FillChannels(const std::vector<double>& barCentres, const std::vector<double>& heights,
                  std::array<std::uint8_t, kWledChannels>& channels) {
    static const std::vector<tools::Bar> wled = tools::WledBars();
    for (int k = 0; k < kWledChannels; ++k) {
        const tools::Bar& channel = wled[static_cast<std::size_t>(k)];
        double tallest = -1;
        std::size_t nearest = 0;
        double nearestOctaves = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < barCentres.size(); ++i) {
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

}  // namespace tools::sync
