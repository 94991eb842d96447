#include "OscPacket.h"

#include <cstring>
#include <limits>

namespace tools::sync {

static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4, "OSC floats are IEEE 754 binary32");

namespace {

// "Immediately": the time tag with only its lowest bit set.
constexpr std::uint32_t kImmediatelySeconds = 0;
constexpr std::uint32_t kImmediatelyFraction = 1;

}  // namespace

void OscBundle::Begin() {
    bytes_.clear();
    String("#bundle");
    U32(kImmediatelySeconds);
    U32(kImmediatelyFraction);
}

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
    bundle.Floats("/halvane/bands", bands.data(), bands.size());
    for (std::size_t k = 0; k < bands.size(); ++k) bundle.Float("/halvane/band/" + std::to_string(k), bands[k]);
    bundle.Float("/halvane/level", level);
    bundle.Int("/halvane/beat", beat ? 1 : 0);
}

}  // namespace tools::sync
