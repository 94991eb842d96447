// ALSA's capture devices, for machines with no sound server: a board with a USB
// microphone, say. The second row of the Linux table, asked only when the sound
// server's row did not answer.
#pragma once

#include <cstdint>

#include "platform/seam/CaptureBackend.h"

namespace halvane::alsa {

// The tag of the GUIDs this backend hands out.
constexpr uint8_t kTag = 2;

// Its row: listing is the default device's entry (null GUID), then each capture
// device of ALSA's device hints; nothing when there are none, or without libasound.
// It answers wherever libasound loads. Its rings report their loss themselves.
extern const platform::CaptureBackend kBackend;

}  // namespace halvane::alsa
