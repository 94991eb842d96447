#include "platform/pulse/PulseSources.h"

#include <exception>

#include "platform/shared/NameGuid.h"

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

GUID SourceGuid(const std::string& name) { return platform::NameGuid(name, platform::GuidTag::SoundServer); }

}  // namespace halvane::pulse
