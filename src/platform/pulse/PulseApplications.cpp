/*
 * Reduces the server's playback streams to one entry per application name. ListPlaybackStreams
 * sends the request under the loop lock, and OnStream receives the streams one by one and copies
 * each through TakePlaybackStream, because the info is valid only during the callback.
 * PlayingApplications then works on those copies alone, without the server.
 */
#include "platform/pulse/PulseApplications.h"

#include <algorithm>
#include <exception>
#include <map>

#include "platform/pulse/PulseBackend.h"
#include "platform/shared/NameGuid.h"

namespace halvane::pulse {

namespace {

struct Listing {
    std::vector<PlaybackStream>* streams;
    bool failed;
};

void OnStream(pa_context* /*context*/, const pa_sink_input_info* info, int eol, void* listing) {
    auto* l = static_cast<Listing*>(listing);
    // Negative eol is an error. Positive eol ends the list and brings no info, so nothing is
    // added. After one failure the remaining streams are skipped.
    if (eol < 0) l->failed = true;
    if (info && !l->failed && !TakePlaybackStream(info, *l->streams)) l->failed = true;
}

}  // namespace

std::string ApplicationName(const pa_proplist* properties) {
    if (!properties) return {};
    const char* name = pa_proplist_gets(properties, PA_PROP_APPLICATION_NAME);
    // An empty application.name counts as missing too.
    if (!name || !*name) name = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_BINARY);
    return name ? name : "";
}

std::vector<Application> PlayingApplications(const std::vector<PlaybackStream>& streams) {
    std::map<std::string, Application> latest;
    for (const PlaybackStream& stream : streams) {
        if (stream.corked || stream.name.empty()) continue;
        // The highest index wins in whatever order the streams come: with 7, 12 and 9 under one
        // name, 12 replaces 7 and 9 changes nothing.
        auto found = latest.find(stream.name);
        if (found == latest.end())
            latest.emplace(stream.name, Application{stream.name, stream.index, stream.sink});
        else if (stream.index > found->second.stream)
            found->second = Application{stream.name, stream.index, stream.sink};
    }
    std::vector<Application> applications;
    applications.reserve(latest.size());
    for (auto& entry : latest) applications.push_back(std::move(entry.second));
    return applications;
}

bool TakePlaybackStream(const pa_sink_input_info* info, std::vector<PlaybackStream>& streams) {
    // Out of memory in the loop thread must not unwind through the client library.
    try {
        streams.push_back(
            PlaybackStream{info->index, info->sink, ApplicationName(info->proplist), info->corked != 0});
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool ListPlaybackStreams(PulseConnection& connection, std::vector<PlaybackStream>& streams) {
    streams.clear();
    Listing listing{&streams, false};
    bool finished = false;
    {
        PulseConnection::Lock lock(connection);
        finished =
            connection.Finish(pa_context_get_sink_input_info_list(connection.Context(), &OnStream, &listing));
    }
    if (!finished || listing.failed) {
        streams.clear();
        return false;
    }
    return true;
}

GUID ApplicationGuid(const std::string& name) {
    return platform::NameGuid(kApplicationPrefix + name, kTag);
}

}  // namespace halvane::pulse
