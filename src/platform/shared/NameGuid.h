// GUIDs for capture devices that a backend knows by name: the same name gives the
// same GUID in every process and every run, and the GUID carries the tag of the
// backend's row (CaptureBackend.h) that made it, so that a device is opened by the
// backend that listed it and two backends never hand out the same GUID.
#pragma once

#include <cstdint>
#include <string>

#include "platform/seam/CaptureBackend.h"
#include "platform/seam/DirectSoundCapture.h"

namespace halvane::platform {

// Tags are 1 to kMaxTag; 0 is no tag.
constexpr uint8_t kMaxTag = 15;

// The GUID of `name` under `tag` (1 to kMaxTag; others are taken modulo 16, and 0 as
// no tag, which TagOf never gives). Marked as a name-based identifier of our own kind
// (version 8, RFC 4122 variant), which also keeps it from ever being the null GUID;
// the tag takes the four bits after the version, the hash of the name the rest.
GUID NameGuid(const std::string& name, uint8_t tag);

// TagOf (CaptureBackend.h) gives the tag back.

bool SameGuid(const GUID& a, const GUID& b);

}  // namespace halvane::platform
