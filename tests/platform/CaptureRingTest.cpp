/*
 * Replays short sequences of writes into rings of a few bytes, then checks where the next write
 * would land and which bytes can still be read back. Reads are addressed by the running count of
 * bytes since the first write, while the write position wraps at the ring's size. A read succeeds
 * only if its whole range has been written and not yet overwritten.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shared/CaptureRing.h"

namespace halvane::platform {
namespace {

// "-" followed by digits: that many bytes of silence.
void WriteAll(CaptureRing& ring, const std::vector<std::string>& writes) {
    for (const std::string& w : writes) {
        // A null source makes the ring write zeros, so no buffer of silence is needed.
        if (w[0] == '-') ring.Write(nullptr, std::stoul(w.substr(1)));
        else ring.Write(w.data(), w.size());
    }
}

struct ReadCase {
    const char* name;
    std::vector<std::string> writes;  // into a ring of 8 bytes
    // Counts from the first byte ever written, so it may exceed 8.
    uint64_t from;
    size_t bytes;
    bool intact;
    std::string contents;  // what the read copied when intact, zeros shown as '.'
    uint32_t position;     // the write position afterwards
};

class RingReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RingReads, GiveExactlyTheBytesWrittenThereOrFail) {
    const ReadCase& c = GetParam();
    CaptureRing ring;
    ASSERT_TRUE(ring.Allocate(8));
    WriteAll(ring, c.writes);
    EXPECT_EQ(ring.WritePosition(), c.position);
    // Filled with '?' so that a byte the read leaves untouched fails the comparison instead of
    // passing for silence.
    std::string copied(c.bytes, '?');
    ASSERT_EQ(ring.Read(c.from, copied.data(), c.bytes), c.intact);
    if (!c.intact) return;
    for (char& ch : copied)
        if (ch == '\0') ch = '.';
    EXPECT_EQ(copied, c.contents);
}

// After "abcdef" and "ghij", 10 bytes are written: the position is 10 % 8 = 2 and bytes 2 to 9
// remain, so a read from 2 succeeds and one from 1 fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingReads,
    ::testing::Values(ReadCase{"Short", {"abc"}, 0, 3, true, "abc", 3},
                      ReadCase{"NotWrittenYet", {"abc"}, 2, 2, false, "", 3},
                      ReadCase{"EndingAtTheEndWrapsThePosition", {"abcde", "fgh"}, 0, 8, true, "abcdefgh", 0},
                      ReadCase{"AcrossTheEnd", {"abcdef", "ghij"}, 5, 4, true, "fghi", 2},
                      ReadCase{"AWholeRingBehind", {"abcdef", "ghij"}, 2, 8, true, "cdefghij", 2},
                      ReadCase{"WrittenOverARingLater", {"abcdef", "ghij"}, 1, 2, false, "", 2},
                      ReadCase{"LongerThanTheRingKeepsItsLastBytes", {"abc", "0123456789ABCDEFGHI"}, 14, 8, true,
                               "BCDEFGHI", 6},
                      ReadCase{"SilenceOverwrites", {"abcdefgh", "-3"}, 6, 5, true, "gh...", 3},
                      ReadCase{"MoreThanTheRing", {"abcdefgh", "ij"}, 0, 9, false, "", 2}),
    [](const ::testing::TestParamInfo<ReadCase>& row) { return std::string(row.param.name); });

TEST(CaptureRing, RefusesAnEmptyRingAndASecondAllocation) {
    CaptureRing ring;
    EXPECT_FALSE(ring.Allocate(0));
    // The refused size of zero must leave the ring still able to be allocated.
    ASSERT_TRUE(ring.Allocate(4));
    EXPECT_FALSE(ring.Allocate(4));
    EXPECT_EQ(ring.Size(), 4u);
}

TEST(CaptureRing, CountsEveryByteWrittenPastTheRingsEnd) {
    CaptureRing ring;
    ASSERT_TRUE(ring.Allocate(6));
    // 4 + 4 + 5 = 13 bytes, and 13 % 6 = 1.
    WriteAll(ring, {"abcd", "efgh", "-5"});
    EXPECT_EQ(ring.Written(), 13u);
    EXPECT_EQ(ring.WritePosition(), 1u);
}

}  // namespace
}  // namespace halvane::platform
