/*
 * Serialises a WledFrame field by field through a small cursor, so neither struct padding nor the
 * host's byte order reaches the wire. The order of the calls in EncodeWled is the layout: every
 * write advances one offset, so moving one shifts the fields behind it.
 */
#include "WledPacket.h"

#include <cstring>
#include <limits>

namespace tools::sync {

static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4, "the wire's floats are IEEE 754 binary32");

namespace {

// Keeps no end of the buffer: the writes must fit, here 6+2+4+4+1+1+16+2+4+4 = 44.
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
        // Copies the bit pattern without converting the value: 1.0f is 0x3F800000 and goes out as
        // 00 00 80 3F.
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

}  // namespace tools::sync
