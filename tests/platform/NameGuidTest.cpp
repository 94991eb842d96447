// GUIDs from device names: stable, apart between the backends, and telling which
// backend made them, which is how the capture device chooses the row of its table to
// open a device with.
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
        const GUID server = NameGuid(name, 1);
        const GUID alsa = NameGuid(name, 2);
        const GUID loopback = NameGuid(name, kMaxTag);
        EXPECT_TRUE(SameGuid(server, NameGuid(name, 1)));
        EXPECT_FALSE(SameGuid(server, alsa));
        EXPECT_FALSE(SameGuid(server, loopback));
        EXPECT_FALSE(SameGuid(alsa, loopback));
        EXPECT_FALSE(SameGuid(server, GUID{}));
        EXPECT_EQ(TagOf(server), 1);
        EXPECT_EQ(TagOf(alsa), 2);
        EXPECT_EQ(TagOf(loopback), kMaxTag);
        // Names that differ give GUIDs that differ.
        EXPECT_FALSE(SameGuid(server, NameGuid(std::string(name) + "x", 1)));
    }
}

TEST(NameGuid, GuidsNoBackendMadeHaveNoTag) {
    const GUID made = NameGuid("default", 2);
    GUID otherVersion = made;
    otherVersion.Data3 = static_cast<uint16_t>((otherVersion.Data3 & 0x0FFFu) | 0x4000u);
    GUID otherVariant = made;
    otherVariant.Data4[0] = static_cast<uint8_t>(otherVariant.Data4[0] | 0x40u);
    GUID noTag = made;
    noTag.Data3 = static_cast<uint16_t>(noTag.Data3 & 0xF0FFu);
    for (const GUID& guid : {GUID{}, otherVersion, otherVariant, noTag})
        EXPECT_EQ(TagOf(guid), 0) << std::hex << guid.Data3 << " " << int{guid.Data4[0]};
}

}  // namespace
}  // namespace halvane::platform
