// GUIDs from device names: stable, apart between the backends, and telling which
// backend made them, which is how the Linux entry points choose the backend to open a
// device with.
#include "platform/shared/NameGuid.h"

#include <gtest/gtest.h>

#include <string>

#include "Guids.h"

namespace halvane::platform {
namespace {

using test::SameGuid;

const char* const kNames[] = {"", "default", "testsink.monitor", "plughw:CARD=Device,DEV=0",
                              "alsa_input.pci-0000_00_1f.3.analog-stereo"};

TEST(NameGuid, IsStableApartPerBackendAndTellsItsBackend) {
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        const GUID server = NameGuid(name, GuidTag::SoundServer);
        const GUID alsa = NameGuid(name, GuidTag::Alsa);
        const GUID loopback = NameGuid(name, GuidTag::WindowsLoopback);
        EXPECT_TRUE(SameGuid(server, NameGuid(name, GuidTag::SoundServer)));
        EXPECT_FALSE(SameGuid(server, alsa));
        EXPECT_FALSE(SameGuid(server, loopback));
        EXPECT_FALSE(SameGuid(alsa, loopback));
        EXPECT_FALSE(SameGuid(server, GUID{}));
        EXPECT_EQ(TagOf(server), GuidTag::SoundServer);
        EXPECT_EQ(TagOf(alsa), GuidTag::Alsa);
        EXPECT_EQ(TagOf(loopback), GuidTag::WindowsLoopback);
        // Names that differ give GUIDs that differ.
        EXPECT_FALSE(SameGuid(server, NameGuid(std::string(name) + "x", GuidTag::SoundServer)));
    }
}

TEST(NameGuid, GuidsNoBackendMadeHaveNoTag) {
    const GUID made = NameGuid("default", GuidTag::Alsa);
    GUID otherVersion = made;
    otherVersion.Data3 = static_cast<uint16_t>((otherVersion.Data3 & 0x0FFFu) | 0x4000u);
    GUID otherVariant = made;
    otherVariant.Data4[0] = static_cast<uint8_t>(otherVariant.Data4[0] | 0x40u);
    GUID unknownTag = made;
    unknownTag.Data3 = static_cast<uint16_t>((unknownTag.Data3 & 0xF0FFu) | 0x0700u);
    GUID noTag = made;
    noTag.Data3 = static_cast<uint16_t>(noTag.Data3 & 0xF0FFu);
    for (const GUID& guid : {GUID{}, otherVersion, otherVariant, unknownTag, noTag})
        EXPECT_EQ(TagOf(guid), GuidTag::None) << std::hex << guid.Data3 << " " << int{guid.Data4[0]};
}

}  // namespace
}  // namespace halvane::platform
