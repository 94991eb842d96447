// GUIDs for capture devices that a backend knows by name: the same name gives the
// same GUID in every process and every run, and each backend hashes names from seeds
// of its own, so two backends never hand out the same GUID for their devices.
#pragma once

#include <cstdint>
#include <string>

#include "platform/shared/DirectSoundTypes.h"

namespace halvane::platform {

// The seeds of the two 64-bit hashes that fill a GUID; one pair per backend.
struct GuidSeeds {
    uint64_t high;
    uint64_t low;
};

// The GUID of `name` under `seeds`. Marked as a name-based identifier of our own kind
// (version 8, RFC 4122 variant), which also keeps it from ever being the null GUID.
GUID NameGuid(const std::string& name, GuidSeeds seeds);

bool SameGuid(const GUID& a, const GUID& b);

}  // namespace halvane::platform
