// The server's capture sources (monitors of its sinks among them) and the GUID each
// one is known by.
#pragma once

#include <string>
#include <vector>

#include "platform/seam/DirectSoundCapture.h"
#include "platform/pulse/PulseConnection.h"

namespace halvane::pulse {

struct Source {
    std::string name;         // the server's name for it, e.g. "alsa_input.pci-0000_00_1f.3.analog-stereo"
    std::string description;  // what a person reads, e.g. "Monitor of Built-in Audio"
};

// Asks the server on `connection` (open) for its sources, in the server's order but
// for two: the default sink's monitor first among the monitors, the default source
// (where it is no monitor) first among the rest.
// False when the server does not answer in time or memory runs out; `sources` is
// then empty.
bool ListSources(PulseConnection& connection, std::vector<Source>& sources);

// The GUID of the source named `name`: a hash of the name, so that a source has the
// same GUID in every process and every run. Never the null GUID.
GUID SourceGuid(const std::string& name);

}  // namespace halvane::pulse
