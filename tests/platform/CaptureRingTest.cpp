#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shared/CaptureRing.h"

namespace halvane::platform {
namespace {

struct RingCase {
    const char* name;
    std::vector<std::string> writes;  // "-" followed by digits: that many bytes of silence
    std::string contents;             // the 8-byte ring afterwards, zeros shown as '.'
    uint32_t position;
};

class RingWrites : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingWrites, LandInOrderAndWrapAtTheEnd) {
    const RingCase& c = GetParam();
    CaptureRing ring;
    ASSERT_TRUE(ring.Allocate(8));
    for (const std::string& w : c.writes) {
        if (w[0] == '-') ring.Write(nullptr, std::stoul(w.substr(1)));
        else ring.Write(w.data(), w.size());
    }
    std::string contents(reinterpret_cast<const char*>(ring.Bytes()), ring.Size());
    for (char& ch : contents)
        if (ch == '\0') ch = '.';
    EXPECT_EQ(contents, c.contents);
    EXPECT_EQ(ring.WritePosition(), c.position);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingWrites,
    ::testing::Values(RingCase{"Nothing", {}, "........", 0},
                      RingCase{"Short", {"abc"}, "abc.....", 3},
                      RingCase{"EndingAtTheEndWrapsThePosition", {"abcde", "fgh"}, "abcdefgh", 0},
                      RingCase{"AcrossTheEnd", {"abcdef", "ghij"}, "ijcdefgh", 2},
                      RingCase{"LongerThanTheRingKeepsItsLastBytes", {"abc", "0123456789ABCDEFGHI"}, "DEFGHIBC", 6},
                      RingCase{"SilenceOverwrites", {"abcdefgh", "-3"}, "...defgh", 3},
                      RingCase{"SilenceAcrossTheEnd", {"abcdef", "-4"}, "..cdef..", 2}),
    [](const ::testing::TestParamInfo<RingCase>& row) { return std::string(row.param.name); });

TEST(CaptureRing, RefusesAnEmptyRingAndASecondAllocation) {
    CaptureRing ring;
    EXPECT_FALSE(ring.Allocate(0));
    ASSERT_TRUE(ring.Allocate(4));
    EXPECT_FALSE(ring.Allocate(4));
    EXPECT_EQ(ring.Size(), 4u);
}

}  // namespace
}  // namespace halvane::platform
