#include "analyzer/StartOptions.h"

#include <cstddef>
#include <cstring>

namespace halvane {

namespace {

// True when the first `size` bytes of the record hold the whole field that ends at
// `end`.
bool Covers(size_t size, size_t end) { return size >= end; }

}  // namespace

bool ReadStartOptions(const HlvOptions* options, StartOptions& out) {
    out = StartOptions{};
    if (!options) return true;
    if (options->size < 0) return false;
    const size_t size = static_cast<size_t>(options->size);
    if (!Covers(size, offsetof(HlvOptions, widths) + sizeof options->widths)) return false;

    // A later version's record: the fields it added are understood only as their
    // zero, which keeps what this version does.
    const auto* bytes = reinterpret_cast<const unsigned char*>(options);
    for (size_t i = sizeof(HlvOptions); i < size; ++i)
        if (bytes[i] != 0) return false;

    out.widths = options->widths;
    const int channel = Covers(size, offsetof(HlvOptions, channel) + sizeof options->channel) ? options->channel : 0;
    const int ownDither =
        Covers(size, offsetof(HlvOptions, ownDither) + sizeof options->ownDither) ? options->ownDither : 0;
    if (channel < 0 || channel > 2) return false;
    if (ownDither != 0 && ownDither != 1) return false;
    out.channel = channel;
    out.ownDither = ownDither == 1;
    return true;
}

}  // namespace halvane
