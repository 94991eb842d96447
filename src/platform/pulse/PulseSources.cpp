#include "platform/pulse/PulseSources.h"

#include <cstring>
#include <exception>

namespace halvane::pulse {

namespace {

struct Listing {
    std::vector<Source>* sources;
    bool failed;
};

void OnSource(pa_context* /*context*/, const pa_source_info* info, int eol, void* listing) {
    auto* l = static_cast<Listing*>(listing);
    if (eol < 0) l->failed = true;
    if (info && !l->failed) {
        // Out of memory in the loop thread must not unwind through the client library.
        try {
            l->sources->push_back(Source{info->name ? info->name : "", info->description ? info->description : ""});
        } catch (const std::exception&) {
            l->failed = true;
        }
    }
}

// FNV-1a, 64 bits, from `basis`.
uint64_t Fnv1a(const std::string& text, uint64_t basis) {
    uint64_t hash = basis;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace

bool ListSources(PulseConnection& connection, std::vector<Source>& sources) {
    sources.clear();
    Listing listing{&sources, false};
    bool finished = false;
    {
        PulseConnection::Lock lock(connection);
        finished = connection.Finish(
            pa_context_get_source_info_list(connection.Context(), &OnSource, &listing));
    }
    if (!finished || listing.failed) {
        sources.clear();
        return false;
    }
    return true;
}

GUID SourceGuid(const std::string& name) {
    // Two independent 64-bit hashes fill the 128 bits.
    const uint64_t high = Fnv1a(name, 0xcbf29ce484222325ull);
    const uint64_t low = Fnv1a(name, 0x84222325cbf29ce4ull);
    GUID guid;
    guid.Data1 = static_cast<uint32_t>(high >> 32);
    guid.Data2 = static_cast<uint16_t>(high >> 16);
    // Marked as a name-based identifier of our own kind (version 8, RFC 4122 variant),
    // which also keeps it from ever being the null GUID.
    guid.Data3 = static_cast<uint16_t>((high & 0x0FFFu) | 0x8000u);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<uint8_t>(low >> (56 - 8 * i));
    guid.Data4[0] = static_cast<uint8_t>((guid.Data4[0] & 0x3Fu) | 0x80u);
    return guid;
}

bool SameGuid(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

}  // namespace halvane::pulse
