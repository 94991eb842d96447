// The applications playing through the server, each known by its name: one entry per
// name, whatever number of streams it plays, and the GUID each entry is known by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pulse/PulseConnection.h"
#include "platform/seam/DirectSoundCapture.h"

namespace halvane::pulse {

// What a listing's entry of an application says before its name.
constexpr const char* kApplicationPrefix = "Application: ";

// One playback stream (a sink input), as the server lists it.
struct PlaybackStream {
    uint32_t index;    // the server's index: a stream that began later has a higher one
    uint32_t sink;     // the sink it plays into
    std::string name;  // its application's name (ApplicationName); empty: none
    bool corked;       // paused: plays nothing
};

// An application that plays: its name, and the stream of it that began last.
struct Application {
    std::string name;
    uint32_t stream;
    uint32_t sink;
};

// The name a stream's properties give its application: application.name, or
// application.process.binary where it has none. Empty when it has neither.
std::string ApplicationName(const pa_proplist* properties);

// The applications of `streams` that play: one per name among the streams that are
// not corked and have a name, each with its stream of the highest index; in the order
// of their names.
std::vector<Application> PlayingApplications(const std::vector<PlaybackStream>& streams);

// Asks the server on `connection` (open) for its playback streams. False when it does
// not answer in time or memory runs out; `streams` is then empty.
bool ListPlaybackStreams(PulseConnection& connection, std::vector<PlaybackStream>& streams);

// With the loop locked, from the loop thread or another: adds the stream `info` to
// `streams` (a callback's part of ListPlaybackStreams, for listings that do not wait).
// False when memory ran out.
bool TakePlaybackStream(const pa_sink_input_info* info, std::vector<PlaybackStream>& streams);

// The GUID of the entry of the application `name`: a hash of the entry's text, apart
// from every source's GUID. Never the null GUID.
GUID ApplicationGuid(const std::string& name);

}  // namespace halvane::pulse
