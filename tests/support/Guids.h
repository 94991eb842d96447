// GUIDs in tests: the one comparison every test uses, and a readable form, so that a
// failed comparison shows both.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/seam/DirectSoundCapture.h"

namespace halvane::test {

inline bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline std::string GuidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

}  // namespace halvane::test
