// The loopback entries of the output endpoints over WASAPI (what the computer plays),
// which DirectSound cannot capture: the second row of the Windows table.
#pragma once

#include <cstdint>

#include "platform/seam/CaptureBackend.h"

namespace halvane::wasapi {

// The tag of the GUIDs this backend hands out.
constexpr uint8_t kTag = 3;

// Its row: one "Loopback: <name>" entry for each active output (render) endpoint whose
// loopback stream opens, the default output's first. It has no default device of its
// own. Its rings report their loss themselves (a stream whose endpoint is invalidated
// fails them).
extern const platform::CaptureBackend kBackend;

}  // namespace halvane::wasapi
