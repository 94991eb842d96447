// A backend of capture: one row of the platform's table, through which the capture
// device lists and opens devices. The table is the platform's backends in the order
// they are asked; the build list (src/CMakeLists.txt) makes it from the backends it
// builds, each a folder src/platform/<name>/ whose row is halvane::<name>::kBackend.
//
// The capture device lists the rows one after another into one list and opens a
// device with the row whose tag its GUID carries (platform/shared/NameGuid.h); the
// row of tag 0 takes the GUIDs that carry no row's tag (DirectSound's own on Windows).
// The default device (a null GUID) is the first row's that answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/seam/DirectSoundCapture.h"

namespace halvane::platform {

struct CaptureBackend {
    // The tag in the GUIDs it hands out, unique among the rows of a table; 0 for a
    // backend whose GUIDs are the platform's own and carry no tag.
    uint8_t tag;
    // What a person reads: "PulseAudio", "ALSA", ...
    const char* name;
    // Whether its running rings report the loss of their device themselves, by
    // failing their operations. Where they do, a ring that stands still is a pause (a
    // server stopped, a device suspended) and not a loss; where they do not, the
    // capture device takes a ring that stands still for long as lost.
    bool reportsLoss;
    // Asked only when no row before it answered: ALSA's devices where no sound server
    // does.
    bool onlyWhenNoneAnswered;
    // As DirectSoundCaptureEnumerateA: calls `callback` once per device (a null GUID
    // for the entry of its default device) until it returns FALSE or the devices run
    // out; descriptions and module names are valid during the call only. `answered`
    // (never null) is set when the backend serves on this machine now (a sound server
    // answered), whether or not it has devices.
    HRESULT (*list)(LPDSENUMCALLBACKA callback, LPVOID context, bool* answered);
    // As DirectSoundCaptureCreate without aggregation: the device of `guid`, or the
    // backend's default device for null. DS_OK and a device with one reference, or a
    // failure code and no device. Never blocks for long, never starts a server.
    // `answered` (never null) as for `list`.
    HRESULT (*open)(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device, bool* answered);
    // The clock its rings are timed by, in milliseconds, wrapping at 2^32; null for
    // the platform's GetTickCount.
    DWORD (*clock)();
};

// Where a GUID carries a row's tag: a name-based GUID of the library's own kind
// (version 8, RFC 4122 variant; platform/shared/NameGuid.h makes them) holds it in the
// four bits after the version.
namespace guid_tag {
constexpr uint16_t kVersionMask = 0xF000u;
constexpr uint16_t kVersion = 0x8000u;
constexpr uint16_t kTagMask = 0x0F00u;
constexpr int kTagShift = 8;
constexpr uint8_t kVariantMask = 0xC0u;
constexpr uint8_t kVariant = 0x80u;
}  // namespace guid_tag

// The tag `guid` carries, or 0 for a GUID not of that kind.
inline uint8_t TagOf(const GUID& guid) {
    using namespace guid_tag;
    if ((guid.Data3 & kVersionMask) != kVersion || (guid.Data4[0] & kVariantMask) != kVariant) return 0;
    return static_cast<uint8_t>((guid.Data3 & kTagMask) >> kTagShift);
}

struct BackendTable {
    const CaptureBackend* const* rows;
    size_t count;
};

// The platform's table, made by the build list; what the shipped library captures with.
extern const BackendTable kPlatformBackends;

}  // namespace halvane::platform
