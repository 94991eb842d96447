#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaseName.h"
#include "platform/shared/CaptureRing.h"

namespace halvane::platform {
namespace {

constexpr uint64_t kJustBelow2To32 = (uint64_t{1} << 32) - 2;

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
    uint64_t from;
    size_t bytes;
    bool intact;
    std::string contents;  // what the read copied when intact, zeros shown as '.'
    uint32_t position;     // the write position afterwards
    uint64_t start = 0;    // the count of bytes written before the writes
};

void PrintTo(const ReadCase& c, std::ostream* out) { test::PrintCase(c, out); }

class RingReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RingReads, GiveExactlyTheBytesWrittenThereOrFail) {
    const ReadCase& c = GetParam();
    CaptureRing ring;
    ASSERT_TRUE(ring.Allocate(8));
    ring.StartCountForTests(c.start);
    WriteAll(ring, c.writes);
    EXPECT_EQ(ring.WritePosition(), c.position);
    std::string copied(c.bytes, '?');
    ASSERT_EQ(ring.Read(c.from, copied.data(), c.bytes), c.intact);
    if (!c.intact) return;
    for (char& ch : copied)
        if (ch == '\0') ch = '.';
    EXPECT_EQ(copied, c.contents);
}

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
                      ReadCase{"MoreThanTheRing", {"abcdefgh", "ij"}, 0, 9, false, "", 2},
                      // The count goes on past 32 bits.
                      ReadCase{"AcrossACountOf2To32", {"abcdef"}, kJustBelow2To32, 6, true, "abcdef", 4,
                               kJustBelow2To32},
                      ReadCase{"WrittenOverARingLaterAcross2To32", {"abcdef", "ghij"}, kJustBelow2To32, 2, false,
                               "", 0, kJustBelow2To32}),
    test::CaseName<ReadCase>);

// What a reader copies while a write is under way: the writer has announced how far
// it writes and not yet written a byte. A span that write reaches (where it comes
// round the ring over bytes written before) must fail, whatever the copy happened to
// hold; a span it does not reach is read.
TEST(CaptureRing, AReadOfASpanThatAnAnnouncedWriteReachesFails) {
    struct Case {
        const char* name;
        uint64_t from;
        size_t bytes;
        bool intact;
        std::string contents;
    };
    const Case cases[] = {
        {"the write's first bytes", 0, 4, false, ""},
        {"one byte of it", 3, 2, false, ""},
        {"the bytes after it", 4, 4, true, "efgh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRing ring;
        ASSERT_TRUE(ring.Allocate(8));
        WriteAll(ring, {"abcdefgh"});
        struct During {
            const CaptureRing* ring;
            const Case* c;
            std::string copied;
            int reads = 0;
            bool intact = false;
        } during{&ring, &c, std::string(c.bytes, '?')};
        ring.OnAnnounceForTests(
            [](void* context) {
                auto* d = static_cast<During*>(context);
                ++d->reads;
                d->intact = d->ring->Read(d->c->from, d->copied.data(), d->c->bytes);
            },
            &during);
        // Over the ring's first four bytes.
        WriteAll(ring, {"ijkl"});
        ring.OnAnnounceForTests(nullptr, nullptr);
        ASSERT_EQ(during.reads, 1);
        EXPECT_EQ(during.intact, c.intact);
        if (c.intact) {
            EXPECT_EQ(during.copied, c.contents);
        }
        // Once published, the new bytes are there to read.
        std::string now(4, '?');
        ASSERT_TRUE(ring.Read(8, now.data(), 4));
        EXPECT_EQ(now, "ijkl");
    }
}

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
