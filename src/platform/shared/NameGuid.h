// GUIDs for capture devices that a backend knows by name: the same name gives the
// same GUID in every process and every run, and the GUID carries a tag of the backend
// that made it, so that a device is opened by the backend that listed it and two
// backends never hand out the same GUID.
#pragma once

#include <cstdint>
#include <string>

#include "platform/seam/DirectSoundCapture.h"

namespace halvane::platform {

// The backends that hand out GUIDs; None for a GUID that none of them made.
enum class GuidTag : uint8_t { None = 0, SoundServer = 1, Alsa = 2, WindowsLoopback = 3 };

// The GUID of `name` under `tag` (not None). Marked as a name-based identifier of our
// own kind (version 8, RFC 4122 variant), which also keeps it from ever being the null
// GUID; the tag takes the four bits after the version, the hash of the name the rest.
GUID NameGuid(const std::string& name, GuidTag tag);

// The tag NameGuid gave `guid`, or None.
GuidTag TagOf(const GUID& guid);

bool SameGuid(const GUID& a, const GUID& b);

}  // namespace halvane::platform
