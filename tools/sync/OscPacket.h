// OSC 1.0 bundles, as the sender writes them: "#bundle", a time tag of "immediately",
// then each message as its size and its bytes. A message is its address and its type
// tags (",f", ",i", ...), each a NUL-terminated string padded to four bytes, then its
// arguments, big-endian 32-bit integers and IEEE 754 floats.
#ifndef HALVANE_SYNC_OSC_PACKET_H
#define HALVANE_SYNC_OSC_PACKET_H

#include <cstdint>
#include <string>
#include <vector>

namespace tools::sync {

class OscBundle {
public:
    // Starts a new bundle in place of the last (the memory stays for the next).
    void Begin();
    void Floats(const std::string& address, const double* values, std::size_t count);
    void Float(const std::string& address, double value) { Floats(address, &value, 1); }
    void Int(const std::string& address, std::int32_t value);

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    void String(const std::string& text);
    void U32(std::uint32_t value);
    std::size_t BeginMessage(const std::string& address);
    void EndMessage(std::size_t sizeAt);

    std::vector<std::uint8_t> bytes_;
    std::string tags_;
};

// The most a UDP datagram carries (over IPv4: 65535 bytes less the IP and UDP headers).
constexpr std::size_t kMaxDatagramBytes = 65507;

// The size in bytes of the bundle WriteUpdate writes for `bands` bands.
std::size_t UpdateBytes(std::size_t bands);

// The most bands whose update bundle fits in one datagram.
std::size_t MostUpdateBands();

// The bundle of one update: /halvane/bands (every band, low to high), /halvane/band/K
// (each band alone), /halvane/level (the volume) and /halvane/beat (1 when a beat began
// since the last update). Values are 0..1.
void WriteUpdate(OscBundle& bundle, const std::vector<double>& bands, double level, bool beat);

}  // namespace tools::sync

#endif
