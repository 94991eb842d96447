#include "platform/pulse/PulseSources.h"

#include <algorithm>
#include <exception>
#include <string>

#include "platform/pulse/PulseBackend.h"
#include "platform/shared/NameGuid.h"

namespace halvane::pulse {

namespace {

struct Listing {
    std::vector<Source>* sources;
    std::vector<std::string> monitoredSinks;  // per source: the sink it monitors, or empty
    std::string defaultSink;
    std::string defaultSource;
    bool failed;
};

void OnSource(pa_context* /*context*/, const pa_source_info* info, int eol, void* listing) {
    auto* l = static_cast<Listing*>(listing);
    if (eol < 0) l->failed = true;
    if (info && !l->failed) {
        // Out of memory in the loop thread must not unwind through the client library.
        try {
            l->sources->push_back(Source{info->name ? info->name : "", info->description ? info->description : ""});
            l->monitoredSinks.emplace_back(info->monitor_of_sink_name ? info->monitor_of_sink_name : "");
        } catch (const std::exception&) {
            l->failed = true;
        }
    }
}

void OnServer(pa_context* /*context*/, const pa_server_info* info, void* listing) {
    auto* l = static_cast<Listing*>(listing);
    try {
        if (info && info->default_sink_name) l->defaultSink = info->default_sink_name;
        if (info && info->default_source_name) l->defaultSource = info->default_source_name;
    } catch (const std::exception&) {
        l->defaultSink.clear();
        l->defaultSource.clear();
    }
}

// Moves the first source for which `is(i)` holds before the first of those for which
// `among(i)` holds (the sources and their monitored sinks alike); the rest keep the
// server's order.
template <class Among, class Is>
void MoveFirst(Listing& listing, Among among, Is is) {
    std::vector<Source>& sources = *listing.sources;
    std::size_t first = sources.size();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!among(i)) continue;
        if (first == sources.size()) first = i;
        if (is(i)) {
            const auto at = static_cast<std::ptrdiff_t>(first), from = static_cast<std::ptrdiff_t>(i);
            std::rotate(sources.begin() + at, sources.begin() + from, sources.begin() + from + 1);
            std::rotate(listing.monitoredSinks.begin() + at, listing.monitoredSinks.begin() + from,
                        listing.monitoredSinks.begin() + from + 1);
            return;
        }
    }
}

// What the machine plays is usually what a host wants to see: the monitor of the
// default sink moves before every other monitor. The default source, where it is no
// monitor, moves before every other source that is none: the default input. Everything
// else keeps the server's order.
void DefaultsFirst(Listing& listing) {
    const auto monitor = [&listing](std::size_t i) { return !listing.monitoredSinks[i].empty(); };
    if (!listing.defaultSink.empty())
        MoveFirst(listing, monitor, [&listing](std::size_t i) { return listing.monitoredSinks[i] == listing.defaultSink; });
    if (!listing.defaultSource.empty())
        MoveFirst(listing, [&monitor](std::size_t i) { return !monitor(i); },
                  [&listing](std::size_t i) { return (*listing.sources)[i].name == listing.defaultSource; });
}

}  // namespace

bool ListSources(PulseConnection& connection, std::vector<Source>& sources) {
    sources.clear();
    Listing listing{&sources, {}, {}, {}, false};
    bool finished = false;
    {
        PulseConnection::Lock lock(connection);
        // Both requests go out at once and the server answers in order: once the
        // sources are in, so is the server's answer, and waiting for it costs nothing.
        pa_operation* server = pa_context_get_server_info(connection.Context(), &OnServer, &listing);
        finished = connection.Finish(pa_context_get_source_info_list(connection.Context(), &OnSource, &listing));
        if (finished) {
            // Without the server's answer the sources keep the server's order.
            if (!connection.Finish(server)) {
                listing.defaultSink.clear();
                listing.defaultSource.clear();
            }
        } else if (server) {
            // Its callback must not run after `listing` has gone.
            pa_operation_cancel(server);
            pa_operation_unref(server);
        }
    }
    if (!finished || listing.failed) {
        sources.clear();
        return false;
    }
    DefaultsFirst(listing);
    return true;
}

GUID SourceGuid(const std::string& name) { return platform::NameGuid(name, kTag); }

}  // namespace halvane::pulse
