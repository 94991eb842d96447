// The applications a listing offers from the server's playback streams: one per name,
// the stream of each that began last, none for a paused stream or one without a name,
// in the order of their names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/pulse/PulseApplications.h"
#include "platform/pulse/PulseBackend.h"
#include "platform/pulse/PulseSources.h"

namespace halvane::pulse {
namespace {

TEST(PulseApplications, OnePerNameWithItsNewestStreamThatPlays) {
    const std::vector<PlaybackStream> streams = {
        {4, 0, "Player", false},  {9, 1, "Player", false},
        {7, 0, "Player", false},  {12, 0, "Browser", true},  // paused: plays nothing
        {3, 0, "Browser", false}, {5, 0, "", false},         // no name
        {20, 2, "Player", true},                             // the newest, but paused
    };
    const std::vector<Application> found = PlayingApplications(streams);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "Browser");
    EXPECT_EQ(found[0].stream, 3u);
    EXPECT_EQ(found[1].name, "Player");
    EXPECT_EQ(found[1].stream, 9u);
    EXPECT_EQ(found[1].sink, 1u);
    EXPECT_TRUE(PlayingApplications({}).empty());
}

// The entry's text holds a space, which no source's name of the server does: the two
// kinds of GUID never meet.
TEST(PulseApplications, AnEntrysGuidIsStableAndApartFromTheSourceOfTheSameName) {
    for (const std::string name : {"Player", "alsa_output.pci-0000_00_1f.3.analog-stereo.monitor"}) {
        SCOPED_TRACE(name);
        const GUID app = ApplicationGuid(name);
        const GUID again = ApplicationGuid(name);
        const GUID source = SourceGuid(name);
        const GUID other = ApplicationGuid(name + "2");
        EXPECT_EQ(std::memcmp(&app, &again, sizeof app), 0);
        EXPECT_NE(std::memcmp(&app, &source, sizeof app), 0);
        EXPECT_NE(std::memcmp(&app, &other, sizeof app), 0);
        EXPECT_EQ(platform::TagOf(app), kTag);
    }
}

}  // namespace
}  // namespace halvane::pulse
