/*
 * Builds the OSC datagram of one update in a byte buffer and works out its size beforehand.
 * WriteUpdate starts the bundle with Begin and adds the messages, reserving each size field first
 * and filling it in once the message is complete. UpdateBytes repeats that layout as arithmetic,
 * so a change to the messages in one must be made in the other; MostUpdateBands derives the band
 * limit from it.
 */
#include "OscPacket.h"

#include <cstring>
#include <limits>

namespace tools::sync {

static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4, "OSC floats are IEEE 754 binary32");

namespace {

// "Immediately": the time tag with only its lowest bit set.
constexpr std::uint32_t kImmediatelySeconds = 0;
constexpr std::uint32_t kImmediatelyFraction = 1;

constexpr char kBundleTag[] = "#bundle";
constexpr char kBandsAddress[] = "/halvane/bands";
constexpr char kBandAddress[] = "/halvane/band/";
constexpr char kLevelAddress[] = "/halvane/level";
constexpr char kBeatAddress[] = "/halvane/beat";

// An OSC string of `length` characters: with its NUL, padded to four bytes.
constexpr std::size_t StringBytes(std::size_t length) { return (length / 4 + 1) * 4; }

// A message of one float or int: its size, address, ",f" or ",i", and the value.
constexpr std::size_t ScalarMessageBytes(std::size_t addressLength) {
    return 4 + StringBytes(addressLength) + StringBytes(2) + 4;
}

std::size_t Digits(std::size_t k) {
    std::size_t digits = 1;
    while (k >= 10) {
        k /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

void OscBundle::Begin() {
    bytes_.clear();
    String(kBundleTag);
    U32(kImmediatelySeconds);
    U32(kImmediatelyFraction);
}

// The padding looks at the whole buffer, which works because Begin empties it and everything added
// is a multiple of four long. At least one NUL is written, so the 7 characters of #bundle take 8
// bytes and a text of 16 takes 20.
void OscBundle::String(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    // The NUL, then NULs up to a multiple of four.
    do bytes_.push_back(0);
    while (bytes_.size() % 4 != 0);
}

void OscBundle::U32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFFu));
}

std::size_t OscBundle::BeginMessage(const std::string& address) {
    const std::size_t sizeAt = bytes_.size();
    U32(0);  // the element's size, written when it is known
    String(address);
    return sizeAt;
}

void OscBundle::EndMessage(std::size_t sizeAt) {
    // The size field's own four bytes are not counted: the beat message has 16 of address, 4 of
    // tags and 4 of value, so 24 is stored.
    const auto size = static_cast<std::uint32_t>(bytes_.size() - sizeAt - 4);
    for (int i = 0; i < 4; ++i) bytes_[sizeAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
}

void OscBundle::Floats(const std::string& address, const double* values, std::size_t count) {
    const std::size_t sizeAt = BeginMessage(address);
    tags_.assign(1, ',');
    tags_.append(count, 'f');
    String(tags_);
    for (std::size_t i = 0; i < count; ++i) {
        const float value = static_cast<float>(values[i]);
        std::uint32_t bits = 0;
        // Copies the float's bit pattern without breaking the aliasing rules; U32 then writes it
        // big-endian whatever the host's byte order.
        std::memcpy(&bits, &value, sizeof bits);
        U32(bits);
    }
    EndMessage(sizeAt);
}

void OscBundle::Int(const std::string& address, std::int32_t value) {
    const std::size_t sizeAt = BeginMessage(address);
    String(",i");
    U32(static_cast<std::uint32_t>(value));
    EndMessage(sizeAt);
}

void WriteUpdate(OscBundle& bundle, const std::vector<double>& bands, double level, bool beat) {
    bundle.Begin();
    bundle.Floats(kBandsAddress, bands.data(), bands.size());
    for (std::size_t k = 0; k < bands.size(); ++k) bundle.Float(kBandAddress + std::to_string(k), bands[k]);
    bundle.Float(kLevelAddress, level);
    bundle.Int(kBeatAddress, beat ? 1 : 0);
}

std::size_t UpdateBytes(std::size_t bands) {
    const std::size_t header = StringBytes(sizeof kBundleTag - 1) + 8;  // and the time tag
    std::size_t size = header + 4 + StringBytes(sizeof kBandsAddress - 1) + StringBytes(1 + bands) + 4 * bands;
    for (std::size_t k = 0; k < bands; ++k) size += ScalarMessageBytes(sizeof kBandAddress - 1 + Digits(k));
    return size + ScalarMessageBytes(sizeof kLevelAddress - 1) + ScalarMessageBytes(sizeof kBeatAddress - 1);
}

std::size_t MostUpdateBands() {
    // Each further band makes the bundle larger, so the first count that does not fit ends the
    // search: 1768 bands take 65472 bytes, 1769 take 65508, one too many.
    std::size_t bands = 0;
    while (UpdateBytes(bands + 1) <= kMaxDatagramBytes) ++bands;
    return bands;
}

}  // namespace tools::sync
