// WLED's audio sync packet, version 2: 44 bytes, packed, little-endian, as WLED's
// firmware checks it on receipt.
//
//   offset  size  field
//        0     6  header: "00002" and a NUL
//        6     2  reserved, 0
//        8     4  float sampleRaw      volume: the update's peak sample times the gain, 0 to 255
//       12     4  float sampleSmth     the same, smoothed
//       16     1  uint8 samplePeak     1 when a beat began since the last packet
//       17     1  uint8 frameCounter   one up per packet, wrapping at 256
//       18    16  uint8 fftResult[16]  0 to 255, one per WLED channel
//       34     2  uint16 reserved, 0
//       36     4  float FFT_Magnitude  the strongest band as WLED's 512-point FFT reads it, times the gain
//       40     4  float FFT_MajorPeak  the frequency of the strongest band, Hz (1: none)
#ifndef HALVANE_SYNC_WLED_PACKET_H
#define HALVANE_SYNC_WLED_PACKET_H

#include <array>
#include <cstdint>

#include "WledChannels.h"

namespace tools::sync {

constexpr std::size_t kWledPacketSize = 44;
constexpr int kWledPort = 11988;
constexpr const char* kWledGroup = "239.0.0.1";

struct WledFrame {
    float sampleRaw = 0;
    float sampleSmth = 0;
    bool peak = false;
    std::uint8_t counter = 0;
    std::array<std::uint8_t, kWledChannels> fft{};
    float magnitude = 0;
    float majorPeak = 0;
};

// The packet's bytes, each field written in turn.
std::array<std::uint8_t, kWledPacketSize> EncodeWled(const WledFrame& frame);

}  // namespace tools::sync

#endif
