// The sound server's sources: PulseAudio, and PipeWire through its pulse server. The
// first row of the Linux table.
#pragma once

#include <cstdint>

#include "platform/seam/CaptureBackend.h"

namespace halvane::pulse {

// The tag of the GUIDs this backend hands out.
constexpr uint8_t kTag = 1;

// Its row: listing is the default device's entry (null GUID), then each of the
// server's sources, then "Application: NAME" for each application playing
// (PulseApplications.h); nothing when it has no source. It answers when a server answers within
// kConnectTimeout, and never starts one. Its rings report their loss themselves.
extern const platform::CaptureBackend kBackend;

}  // namespace halvane::pulse
