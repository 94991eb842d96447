// DirectSound's own capture devices, unchanged: the first row of the Windows table.
#pragma once

#include "platform/seam/CaptureBackend.h"

namespace halvane::directsound {

// Its row: DirectSound's listing and DirectSoundCaptureCreate as they are. Its GUIDs
// are DirectSound's and carry no tag, so that it takes every GUID no other row tagged.
// Its rings do not report their loss (Wine's keeps answering with a still position
// once its server has gone); it always answers.
extern const platform::CaptureBackend kBackend;

}  // namespace halvane::directsound
