// halvane-sync's parts: the WLED packet and the OSC bundle, each decoded again from its
// published layout by a decoder of the test's own; destinations and the command line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Bands.h"
#include "DelayLine.h"
#include "Destination.h"
#include "OscPacket.h"
#include "SyncOptions.h"
#include "WledPacket.h"

namespace {

// Reads the bytes of a wire format in order.
class Reader {
public:
    // Keeps only a pointer to the bytes, so the buffer must outlive the reader and must not be
    // changed in size while it is read.
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t U8() { return Next(); }
    std::uint32_t U16LE() { return U8() | (static_cast<std::uint32_t>(U8()) << 8); }
    std::uint32_t U32LE() { return U16LE() | (U16LE() << 16); }
    // Most significant byte first, as OSC sends numbers: 00 00 00 01 gives 1. Each pass takes one
    // byte in a statement of its own, so the bytes are shifted in strictly in the order they
    // stand.
    std::uint32_t U32BE() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | U8();
        return value;
    }
    // Copies the bit pattern instead of converting the number: 0x3f800000 becomes 1.0f. memcpy
    // does this without breaking the aliasing rules, as a pointer cast would; float must be four
    // bytes wide.
    static float FloatOf(std::uint32_t bits) {
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }
    // An OSC string: up to its NUL, then padding to four bytes, all NULs.
    std::string OscString() {
        // The loop also consumes the NUL that ends it, so at_ then stands behind the terminator.
        // "#bundle" with its NUL fills 8 bytes and has no padding; ",fff" with its NUL takes 5 and
        // is followed by three more.
        std::string text;
        while (std::uint8_t c = U8()) text += static_cast<char>(c);
        while (at_ % 4 != 0) EXPECT_EQ(U8(), 0) << "padding";
        return text;
    }
    std::size_t At() const { return at_; }
    // Cannot wrap below zero, because Next() never moves at_ beyond size_.
    std::size_t Left() const { return size_ - at_; }

private:
    // Every read goes through here. Beyond the end it records a failure, returns 0 and leaves at_
    // where it is, so a packet that is too short fails the test without touching memory behind it.
    // EXPECT is needed here, since ASSERT returns from the function without a value and works only
    // in void ones.
    std::uint8_t Next() {
        EXPECT_LT(at_, size_) << "read past the end";
        return at_ < size_ ? data_[at_++] : 0;
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Each field gets a value of its own, so that two swapped fields show up. The floats are all exact
// in binary, which is why they can be compared with EXPECT_EQ after the round trip.
TEST(WledPacket, IsTheVersion2LayoutFieldByFieldLittleEndian) {
    tools::sync::WledFrame frame;
    frame.sampleRaw = 200.5f;
    frame.sampleSmth = 180.25f;
    frame.peak = true;
    // The highest value one byte holds.
    frame.counter = 255;
    // Spreads the channels over the whole byte range, from 0 for k = 0 to 15 * 17 = 255 for the
    // last, each one different, so a shifted or reversed channel is noticed.
    for (int k = 0; k < 16; ++k) frame.fft[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(k * 17);
    frame.magnitude = 255.0f;
    frame.majorPeak = 1234.5f;
    const auto packet = tools::sync::EncodeWled(frame);
    // 6 header bytes, 2 reserved, two floats (8), peak and counter (2), 16 channels, 2 reserved
    // and two floats (8) make 44. The test stops here on another size, as the fixed indices
    // further down rely on it.
    ASSERT_EQ(packet.size(), 44u);

    Reader in(packet.data(), packet.size());
    // Six single characters and not a string literal's seven: the NUL belongs to the header and is
    // checked like the others.
    const char header[6] = {'0', '0', '0', '0', '2', '\0'};
    for (const char c : header) EXPECT_EQ(in.U8(), static_cast<std::uint8_t>(c));
    EXPECT_EQ(in.U16LE(), 0u);  // reserved
    EXPECT_EQ(Reader::FloatOf(in.U32LE()), 200.5f);
    EXPECT_EQ(Reader::FloatOf(in.U32LE()), 180.25f);
    EXPECT_EQ(in.U8(), 1);    // samplePeak
    EXPECT_EQ(in.U8(), 255);  // frameCounter
    for (int k = 0; k < 16; ++k) EXPECT_EQ(in.U8(), k * 17) << k;
    EXPECT_EQ(in.U16LE(), 0u);  // reserved
    EXPECT_EQ(Reader::FloatOf(in.U32LE()), 255.0f);
    EXPECT_EQ(Reader::FloatOf(in.U32LE()), 1234.5f);
    // Nothing is left over, so the widths read above add up to the whole packet.
    EXPECT_EQ(in.Left(), 0u);

    // The float's bytes as the layout has them: 1.0f is 00 00 80 3f.
    frame.sampleRaw = 1.0f;
    // Was true in the first packet, so the byte at 16 has to change from 1 to 0.
    frame.peak = false;
    const auto one = tools::sync::EncodeWled(frame);
    // sampleRaw starts at 8, behind the header's 6 bytes and the 2 reserved ones, and sampleSmth
    // at 12, which puts the peak at 16.
    EXPECT_EQ(one[8], 0x00);
    EXPECT_EQ(one[10], 0x80);
    EXPECT_EQ(one[11], 0x3f);
    EXPECT_EQ(one[16], 0);
}

// FillChannels is given the bars' centres and heights as two lists that belong together by index,
// and sets each of the sixteen channels from them. The same array is passed twice, so the second
// call also has to overwrite what the first one left.
TEST(WledPacket, ChannelsComeFromTheBarsWithinTheirEdgesOrTheNearest) {
    std::array<std::uint8_t, tools::kWledChannels> channels{};
    // WLED's own layout: one to one.
    const std::vector<double> wled = tools::Centres(tools::WledBars());
    std::vector<double> heights(16);
    for (int k = 0; k < 16; ++k) heights[static_cast<std::size_t>(k)] = k / 15.0;
    tools::FillChannels(wled, heights, channels);
    // A height of 0 to 1 is scaled to 0 to 255 and rounded: k = 1 gives 1 / 15 * 255 = 17.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(channels[static_cast<std::size_t>(k)], std::lround(k / 15.0 * 255)) << k;
    // Octaves: 63 Hz lies in 43-86, 125 Hz in 86-129; 129-216 holds no centre and takes
    // the nearest bar; 16 kHz lies above every channel.
    tools::FillChannels({63, 125, 250, 16000}, {1.0, 0.5, 0.2, 1.0}, channels);
    EXPECT_EQ(channels[0], 255);
    // 0.5 * 255 is 127.5, which rounds up to 128; channel 3 below gets 0.2 * 255 = 51.
    EXPECT_EQ(channels[1], 128);
    EXPECT_EQ(channels[2], 128);  // 129-216 Hz: 125 Hz is nearer than 250 Hz
    EXPECT_EQ(channels[3], 51);   // 216-301 Hz holds 250 Hz
    EXPECT_EQ(channels[15], 255);  // 7106-9259 Hz: 16 kHz is the nearest, an octave up
    EXPECT_EQ(channels[8], 51);    // 1120-1421 Hz: 250 Hz, though far, is the nearest
    // Heights outside 0 to 1 are clamped to the ends of the byte. NaN has to be caught as well,
    // since converting it to an integer is undefined; it counts as 0.
    EXPECT_EQ(tools::ByteOf(-1), 0);
    EXPECT_EQ(tools::ByteOf(std::nan("")), 0);
    EXPECT_EQ(tools::ByteOf(2), 255);
}

// One decoded message. tags keeps its leading comma. The arguments are sorted by type into two
// lists, so their order across the types can be told only from tags.
struct OscMessage {
    std::string address;
    std::string tags;
    std::vector<float> floats;
    std::vector<std::int32_t> ints;
};

// A bundle as OSC 1.0 has it: "#bundle", a time tag, then elements of a size and a message.
std::vector<OscMessage> DecodeBundle(const std::vector<std::uint8_t>& bytes, std::uint64_t& timeTag) {
    Reader in(bytes.data(), bytes.size());
    EXPECT_EQ(in.OscString(), "#bundle");
    timeTag = (static_cast<std::uint64_t>(in.U32BE()) << 32) | in.U32BE();
    std::vector<OscMessage> messages;
    while (in.Left() > 0) {
        const std::uint32_t size = in.U32BE();
        EXPECT_EQ(size % 4, 0u);
        // Taken after the size was read, so it is the position right behind the message: the size
        // does not count its own four bytes.
        const std::size_t end = in.At() + size;
        OscMessage message;
        message.address = in.OscString();
        message.tags = in.OscString();
        // An empty tag string fails here too, without a bad access: index 0 of an empty
        // std::string is its NUL.
        EXPECT_EQ(message.tags[0], ',');
        for (std::size_t i = 1; i < message.tags.size(); ++i) {
            // Only the two types these bundles use are decoded. Another tag fails the test and its
            // argument stays unread, as its length is not known here; the check of the end then
            // stops the decoding.
            if (message.tags[i] == 'f') message.floats.push_back(Reader::FloatOf(in.U32BE()));
            else if (message.tags[i] == 'i') message.ints.push_back(static_cast<std::int32_t>(in.U32BE()));
            else ADD_FAILURE() << "type tag " << message.tags[i];
        }
        EXPECT_EQ(in.At(), end) << message.address;
        messages.push_back(message);
        // When size and content disagree, the next size would be read from the wrong place and
        // every later message would only add misleading failures.
        if (in.At() != end) break;
    }
    return messages;
}

// Decodes two updates written into one bundle object: the first with three bands and a beat, the
// second with a single band and none. The second shows that WriteUpdate starts afresh and does not
// append.
TEST(OscBundle, HoldsTheBandsEachBandTheLevelAndTheBeat) {
    tools::sync::OscBundle bundle;
    const std::vector<double> bands = {0.0, 0.25, 1.0};
    tools::sync::WriteUpdate(bundle, bands, 0.5, true);
    std::uint64_t timeTag = 0;
    const std::vector<OscMessage> messages = DecodeBundle(bundle.Bytes(), timeTag);
    EXPECT_EQ(timeTag, 1u);  // immediately
    // One message with all bands, one for each of the three, then the level and the beat. It has
    // to be an ASSERT, because the lines below index the list.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[0].address, "/halvane/bands");
    EXPECT_EQ(messages[0].tags, ",fff");
    // 0, 0.25 and 1 survive the narrowing from double to float exactly, so the lists can be
    // compared for equality.
    EXPECT_EQ(messages[0].floats, (std::vector<float>{0.0f, 0.25f, 1.0f}));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(messages[1 + k].address, "/halvane/band/" + std::to_string(k));
        EXPECT_EQ(messages[1 + k].floats, std::vector<float>{static_cast<float>(bands[k])});
    }
    EXPECT_EQ(messages[4].address, "/halvane/level");
    EXPECT_EQ(messages[4].floats, std::vector<float>{0.5f});
    EXPECT_EQ(messages[5].address, "/halvane/beat");
    EXPECT_EQ(messages[5].tags, ",i");
    EXPECT_EQ(messages[5].ints, std::vector<std::int32_t>{1});

    // The next update in the same bundle object: only its own messages, no beat.
    tools::sync::WriteUpdate(bundle, {0.5}, 0.0, false);
    const std::vector<OscMessage> next = DecodeBundle(bundle.Bytes(), timeTag);
    // One band gives 1 + 1 + 1 + 1 messages; leftovers of the first update would make it ten. The
    // beat's message is sent without a beat too, with the value 0.
    ASSERT_EQ(next.size(), 4u);
    EXPECT_EQ(next[3].ints, std::vector<std::int32_t>{0});
}

// UpdateBytes predicts the size of a bundle from the number of bands alone, so it has to follow
// every change of WriteUpdate's messages. This test holds the two against each other.
TEST(OscBundle, KnowsItsSizeAndTheMostBandsOneDatagramHolds) {
    tools::sync::OscBundle bundle;
    // Across the band indices' widths of one to four digits.
    for (const std::size_t bands : {0, 1, 2, 3, 9, 10, 11, 99, 100, 101, 1000, 1768, 1769}) {
        // The counts sit around the places where a size jumps: the address "/halvane/band/9" takes
        // 16 bytes with its NUL, "/halvane/band/10" already 20, and the tag string of the first
        // message grows by four bytes at every fourth band.
        tools::sync::WriteUpdate(bundle, std::vector<double>(bands, 0.5), 0.5, false);
        EXPECT_EQ(tools::sync::UpdateBytes(bands), bundle.Bytes().size()) << bands << " bands";
    }
    // 65507 is what an IPv4 UDP datagram can carry: 65535 less 20 bytes of IP header and 8 of UDP
    // header. 1768 bands make 65472 bytes; one more adds 32 for its own message and 4 for its
    // float in the first one, which is 65508 and one byte too many.
    const std::size_t most = tools::sync::MostUpdateBands();
    EXPECT_LE(tools::sync::UpdateBytes(most), 65507u);
    EXPECT_GT(tools::sync::UpdateBytes(most + 1), 65507u);
    EXPECT_EQ(most, 1768u);  // what --help says
}

// The port passed to ParseDestination, 11988, is the default that stands in when the text names
// none; the cases without a port expect it. Brackets are removed from the host, so "[::1]" is kept
// as "::1".
TEST(Destination, ReadsNamesAddressesAndBracketedIpv6) {
    const struct {
        const char* text;
        bool needPort;
        const char* host;
        int port;
    } cases[] = {{"wled.local", false, "wled.local", 11988},  {"127.0.0.40", false, "127.0.0.40", 11988},
                 {"127.0.0.40:21324", false, "127.0.0.40", 21324}, {"[::1]", false, "::1", 11988},
                 {"[fe80::1]:9000", true, "fe80::1", 9000},      {"localhost:65535", true, "localhost", 65535}};
    for (const auto& c : cases) {
        tools::sync::Destination destination;
        std::string error;
        ASSERT_TRUE(tools::sync::ParseDestination(c.text, c.needPort, 11988, destination, error)) << c.text << error;
        EXPECT_EQ(destination.host, c.host) << c.text;
        EXPECT_EQ(destination.port, c.port) << c.text;
    }
    // Names that merely hold digits, and a name's root.
    for (const char* name : {"wled1.local", "1wled.local", "host-2.lan:9000", "wled.local."}) {
        // What counts is the last part of the name: these all end in one that is no number, while
        // "wled.1" in the next test ends in a number and is refused as a bad IPv4 address.
        tools::sync::Destination destination;
        std::string error;
        EXPECT_TRUE(tools::sync::ParseDestination(name, false, 11988, destination, error)) << name << ": " << error;
    }
    // Text() puts the brackets back, so that its result can be parsed again; a bare "::1:9000" is
    // refused, as the port could not be told from the address.
    tools::sync::Destination v6{"::1", 9000};
    EXPECT_EQ(v6.Text(), "[::1]:9000");
}

TEST(Destination, RejectsMalformedHostsAndPorts) {
    const struct {
        const char* text;
        bool needPort;
        const char* why;
    } cases[] = {{"host:0", false, "not a port"},         {"host:65536", false, "not a port"},
                 {"host:", false, "not a port"},          {"host:12ab", false, "not a port"},
                 {"host", true, "no port"},               {"::1:9000", true, "in brackets"},
                 {"[::1", true, "no closing"},            {"[zz::1]:9000", true, "not an IPv6 address"},
                 {"[::1]9000", true, "unexpected"},       {":9000", true, "not a host"},
                 {"bad host:9000", true, "not a host"},   {"", false, "not a host"},
                 // The C library's legacy forms: three parts, two parts, one number, hex and octal.
                 {"1.2.3", false, "not an IPv4 address of four numbers"},
                 {"1.2.3:9000", true, "not an IPv4 address"},
                 {"10.1", false, "not an IPv4 address"},
                 {"2130706433", false, "not an IPv4 address"},
                 {"0x7f.1", false, "not an IPv4 address"},
                 {"0127.0.0.1", false, "not an IPv4 address"},
                 {"127.0.0.256", false, "not an IPv4 address"},
                 {"127.0.0.1.5", false, "not an IPv4 address"},
                 {"127.0.0.1.", false, "not an IPv4 address"},
                 {"wled.1:9000", true, "not an IPv4 address"}};
    for (const auto& c : cases) {
        // Filled beforehand to show that a failed parse leaves the caller's host as it was.
        tools::sync::Destination destination{"kept", 1};
        std::string error;
        EXPECT_FALSE(tools::sync::ParseDestination(c.text, c.needPort, 11988, destination, error)) << c.text;
        // The table holds only a characteristic piece of each message, so the wording around it
        // may change.
        EXPECT_NE(error.find(c.why), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(destination.host, "kept");
    }
}

// Parses a command line given without the program's name. The empty default path means that no
// configuration file takes part. Tests call it repeatedly with the same options object, which
// relies on ParseOptions starting from the defaults each time. The strings behind args have to
// live until it returns.
bool Parse(std::vector<const char*> args, tools::sync::Options& options, std::string& error) {
    return tools::sync::ParseOptions(static_cast<int>(args.size()), args.data(), "", options, error);
}

TEST(SyncOptions, DefaultsToWledsLayoutAtFiftyUpdatesAndWledsGroup) {
    tools::sync::Options options;
    std::string error;
    ASSERT_TRUE(Parse({"--wled"}, options, error)) << error;
    EXPECT_TRUE(options.wled && !options.osc);
    EXPECT_EQ(options.wledTo.host, "239.0.0.1");
    EXPECT_EQ(options.wledTo.port, 11988);
    EXPECT_EQ(options.fps, 50);
    EXPECT_EQ(options.bars.size(), 16u);
    EXPECT_EQ(options.gate, -70);

    // Mixes the two ways of giving a value, "--seconds=2" and "--fps" "60"; both must work in one
    // command line.
    ASSERT_TRUE(Parse({"--osc", "127.0.0.1:9000", "--wled", "10.0.0.2", "--fps", "60", "--quiet", "--bands",
                       "octave", "--seconds=2"},
                      options, error))
        << error;
    EXPECT_EQ(options.oscTo.Text(), "127.0.0.1:9000");
    EXPECT_EQ(options.wledTo.Text(), "10.0.0.2:11988");
    EXPECT_EQ(options.fps, 60);
    EXPECT_TRUE(options.quiet);
    EXPECT_EQ(options.bars.size(), 10u);
    // --wled's host is optional: an option after it is no host.
    ASSERT_TRUE(Parse({"--wled", "--osc=[::1]:9000"}, options, error)) << error;
    EXPECT_EQ(options.wledTo.host, "239.0.0.1");
    ASSERT_TRUE(Parse({"--wled=[::1]:7000"}, options, error)) << error;
    EXPECT_EQ(options.wledTo.Text(), "[::1]:7000");
    // Passes without a destination, whereas "--quiet" alone is refused with "nothing to send".
    ASSERT_TRUE(Parse({"--list"}, options, error)) << error;
}

TEST(SyncOptions, RiseAtOnceByDefaultAndAttackAndDecayInMilliseconds) {
    tools::sync::Options options;
    std::string error;
    ASSERT_TRUE(Parse({"--wled"}, options, error)) << error;
    EXPECT_EQ(options.attackSeconds, 0.0);
    // Only a range is fixed for the default decay, so it can be tuned up to a quarter of a second
    // without a change here.
    EXPECT_GT(options.decaySeconds, 0.0);
    EXPECT_LE(options.decaySeconds, 0.25);
    ASSERT_TRUE(Parse({"--wled", "--attack", "12.5", "--decay=0"}, options, error)) << error;
    // Given in milliseconds, kept in seconds: 12.5 / 1000 = 0.0125, compared with a tolerance for
    // the rounding of the division.
    EXPECT_DOUBLE_EQ(options.attackSeconds, 0.0125);
    EXPECT_EQ(options.decaySeconds, 0.0);
    // WLED's limit is WLED's alone: OSC may go faster, and --wled may go up to 90.
    ASSERT_TRUE(Parse({"--osc", "127.0.0.1:9000", "--fps", "200"}, options, error)) << error;
    ASSERT_TRUE(Parse({"--wled", "--fps", "90"}, options, error)) << error;
}

// A list of `count` bands in Hz.
std::string BandList(std::size_t count) {
    // Whole numbers rising from 20, so no band appears twice: 1769 bands run from 20 to 1788. The
    // comma comes before each entry but the first.
    std::string list;
    for (std::size_t i = 0; i < count; ++i) list += (i ? "," : "") + std::to_string(20 + i);
    return list;
}

TEST(SyncOptions, RefusesOscBandsWhoseBundleNoDatagramHolds) {
    tools::sync::Options options;
    std::string error;
    // Named variables, as the argument lists hold only the pointers from c_str() and would dangle
    // with temporaries.
    const std::string most = BandList(1768), tooMany = BandList(1769);
    ASSERT_TRUE(Parse({"--osc", "127.0.0.1:9000", "--bands", most.c_str()}, options, error)) << error;
    EXPECT_EQ(options.bars.size(), 1768u);
    // Whichever comes first.
    for (const std::vector<const char*>& args :
         {std::vector<const char*>{"--osc", "127.0.0.1:9000", "--bands", tooMany.c_str()},
          std::vector<const char*>{"--bands", tooMany.c_str(), "--wled", "--osc", "127.0.0.1:9000"}}) {
        // In the second list --osc comes last, so the limit can be judged only once all arguments
        // have been read.
        EXPECT_FALSE(Parse(args, options, error));
        EXPECT_EQ(error, "--bands: 1769 bands make OSC bundles of 65508 bytes, more than a UDP datagram holds "
                         "(65507); --osc sends at most 1768 bands");
    }
    // WLED's packet has its sixteen channels whatever the bands.
    EXPECT_TRUE(Parse({"--wled", "--bands", tooMany.c_str()}, options, error)) << error;
}

TEST(SyncOptions, RejectsBadArgumentsNamingTheOption) {
    // Each row is a command line and a piece of the error it must give. --wled takes the next word
    // as its host unless it is an option, so of "a" and "b" only "b" is unexpected. --attack does
    // take "-5" as its value and then refuses it as a number.
    const struct {
        std::vector<const char*> args;
        const char* why;
    } cases[] = {{{}, "nothing to send"},
                 {{"--quiet"}, "nothing to send"},
                 {{"--osc"}, "--osc needs a value"},
                 {{"--osc", "127.0.0.1"}, "--osc: no port"},
                 {{"--wled", "1.2.3.4:99999"}, "--wled: not a port"},
                 {{"--wled", "--fps", "0"}, "--fps: out of range"},
                 {{"--wled", "--fps", "fast"}, "--fps: not a whole number"},
                 {{"--wled", "--fps", "91"}, "--fps: at most 90 with --wled: WLED reads one packet per poll"},
                 {{"--fps=120", "--osc", "127.0.0.1:9000", "--wled"}, "--fps: at most 90 with --wled"},
                 {{"--wled", "--attack", "-5"}, "--attack: not a number of milliseconds"},
                 {{"--wled", "--decay", "20000"}, "--decay: out of range (0 to 10000 ms)"},
                 {{"--wled", "--decay"}, "--decay needs a value"},
                 {{"--wled", "--rate", "4000"}, "--rate: out of range (8000 to 384000 Hz)"},
                 {{"--wled", "--rate", "400000"}, "--rate: out of range"},
                 {{"--wled", "--gate", "1"}, "--gate: out of range"},
                 {{"--wled", "--fps", "1001"}, "--fps: out of range (1 to 1000)"},
                 {{"--wled", "--seconds", "9200000000"}, "--seconds: at most a year"},
                 {{"--osc", "1.2.3:9000"}, "--osc: not an IPv4 address"},
                 {{"--wled", "10.1"}, "--wled: not an IPv4 address"},
                 {{"--wled", "--bands", "fifth"}, "--bands: unknown band preset"},
                 {{"--wled", "--quiet=yes"}, "--quiet takes no value"},
                 {{"--wled", "--loud"}, "unknown option: --loud"},
                 {{"--wled", "a", "b"}, "unexpected argument: 'b'"},
                 {{"--wled", "--delay", "-1"}, "--delay: not a whole number"},
                 {{"--wled", "--delay", "2001"}, "--delay: out of range (0 to 2000 ms)"},
                 {{"--wled", "--interface", "eth0; rm"}, "--interface: not an IPv4 address"},
                 {{"--wled", "--interface="}, "--interface: not an IPv4 address"},
                 {{"--wled", "--config="}, "--config: empty file name"}};
    for (const auto& c : cases) {
        tools::sync::Options options;
        std::string error;
        // back() on an empty vector is undefined, and the first case has no arguments.
        EXPECT_FALSE(Parse(c.args, options, error)) << (c.args.empty() ? "(none)" : c.args.back());
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
}

// A configuration file of the test's own, removed with it. Named after the running test,
// as CTest runs each test in a process of its own, side by side with the others.
class ConfigFile {
public:
    // The counter keeps the names apart when one test has several files at once, as "file" and
    // "broken" below.
    explicit ConfigFile(const std::string& text)
        : path_(testing::TempDir() + "sync-" + testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                std::to_string(++count_) + ".conf") {
        // The stream is a temporary that is closed at the end of this statement, so the text is on
        // disk before anything parses it.
        std::ofstream(path_) << text;
    }
    ~ConfigFile() { std::remove(path_.c_str()); }
    // Returns a reference to the member, so a c_str() taken from it stays valid as long as this
    // object lives.
    const std::string& Path() const { return path_; }

private:
    static inline int count_ = 0;
    std::string path_;
};

TEST(SyncConfig, ReadsTheSameOptionsOneALineAndTheCommandLineOverridesThem) {
    // The layout varies on purpose: a comment, an empty line, spaces around "=" or none,
    // indentation, and an option without a value.
    const ConfigFile file(
        "# the living room\n"
        "wled = 127.0.0.40\n"
        "  fps=60  \n"
        "\n"
        "quiet\n"
        "bands = octave\n"
        "delay = 80\n");
    tools::sync::Options options;
    std::string error;
    // Named by --config, or the default file when no --config is given: the same.
    for (const bool byDefault : {false, true}) {
        std::vector<const char*> args;
        // In the other pass the list stays empty and the file comes in as the default path
        // instead.
        if (!byDefault) args = {"--config", file.Path().c_str()};
        ASSERT_TRUE(tools::sync::ParseOptions(static_cast<int>(args.size()), args.data(),
                                              byDefault ? file.Path() : "/nonexistent/sync.conf", options, error))
            << error;
        EXPECT_EQ(options.config, file.Path());
        EXPECT_TRUE(options.wled && !options.osc);
        EXPECT_EQ(options.wledTo.Text(), "127.0.0.40:11988");
        EXPECT_EQ(options.fps, 60);
        EXPECT_TRUE(options.quiet);
        EXPECT_EQ(options.bars.size(), 10u);
        // The delay after "wled" is that destination's own.
        EXPECT_EQ(options.WledDelayMs(), 80);
        // The delay for all destinations stays at 0, since the file's line came after "wled" and
        // went to that destination alone.
        EXPECT_EQ(options.delayMs, 0);
    }

    // Other options override the file's; the file's destination stays.
    const std::vector<const char*> faster = {"--fps", "30", "--config", file.Path().c_str()};
    ASSERT_TRUE(tools::sync::ParseOptions(4, faster.data(), "", options, error)) << error;
    EXPECT_EQ(options.fps, 30);
    EXPECT_EQ(options.wledTo.Text(), "127.0.0.40:11988");

    // A destination on the command line replaces every one of the file's, with its delay.
    const std::vector<const char*> elsewhere = {"--config", file.Path().c_str(), "--osc", "127.0.0.1:9000"};
    // The count is written out and has to match the list above it.
    ASSERT_TRUE(tools::sync::ParseOptions(4, elsewhere.data(), "", options, error)) << error;
    // The previous parse left wled set in the same object, so this also shows that nothing is
    // carried over from one call to the next. The file's rate, which is no destination, stays in
    // force below.
    EXPECT_FALSE(options.wled);
    EXPECT_EQ(options.oscTo.Text(), "127.0.0.1:9000");
    EXPECT_EQ(options.OscDelayMs(), 0);
    EXPECT_EQ(options.fps, 60);

    // --help and --version read no file, and no default file is no error.
    const ConfigFile broken("colour = red\n");
    const std::vector<const char*> help = {"--help"};
    ASSERT_TRUE(tools::sync::ParseOptions(1, help.data(), broken.Path(), options, error)) << error;
    const std::vector<const char*> osc = {"--osc", "127.0.0.1:9000"};
    ASSERT_TRUE(tools::sync::ParseOptions(2, osc.data(), "/nonexistent/sync.conf", options, error)) << error;
    // A missing default file is passed over and not recorded. A missing file named by --config is
    // an error, as the next test has it.
    EXPECT_TRUE(options.config.empty());
}

TEST(SyncConfig, ALineItDoesNotKnowFailsNamingTheFileAndLine) {
    const struct {
        const char* text;
        const char* why;  // after "FILE:"
    } cases[] = {{"wled\n# fine\ncolour = red\n", ":3: unknown option 'colour'"},
                 {"--fps = 50\n", ":1: unknown option '--fps'"},
                 {"config = other.conf\n", ":1: unknown option 'config'"},
                 {"list\n", ":1: unknown option 'list'"},
                 {"wled\nfps\n", ":2: fps needs a value"},
                 {"wled\nquiet = yes\n", ":2: quiet takes no value"},
                 {"wled\n\nfps = 0\n", ":3: --fps: out of range"},
                 {"osc = 127.0.0.1\n", ":1: --osc: no port"},
                 {"wled\ndelay = 2001\n", ":2: --delay: out of range (0 to 2000 ms)"}};
    for (const auto& c : cases) {
        const ConfigFile file(c.text);
        const std::vector<const char*> args = {"--config", file.Path().c_str()};
        tools::sync::Options options;
        std::string error;
        EXPECT_FALSE(tools::sync::ParseOptions(2, args.data(), "", options, error)) << c.text;
        // Position 0 and not merely found: the message has to begin with the file's path and the
        // line number.
        EXPECT_EQ(error.find(file.Path() + c.why), 0u) << c.text << " gave: " << error;
    }
    tools::sync::Options options;
    std::string error;
    const std::vector<const char*> missing = {"--wled", "--config", "/nonexistent/sync.conf"};
    EXPECT_FALSE(tools::sync::ParseOptions(3, missing.data(), "", options, error));
    EXPECT_NE(error.find("--config: cannot read /nonexistent/sync.conf"), std::string::npos) << error;
}

// In the second case 40 comes before any destination and holds for both, then 2000 follows --osc
// and replaces it there only, which gives 40 and 2000. In the first, OSC has no delay of its own
// and none is set for all, so it gets 0.
TEST(SyncOptions, ADelayAfterADestinationIsItsOwnAndOneBeforeAnyIsForAll) {
    const struct {
        std::vector<const char*> args;
        int wled, osc;
    } cases[] = {{{"--wled", "h", "--delay", "120", "--osc", "127.0.0.1:9000"}, 120, 0},
                 {{"--delay", "40", "--wled", "h", "--osc", "127.0.0.1:9000", "--delay=2000"}, 40, 2000},
                 {{"--wled", "--osc", "127.0.0.1:9000", "--delay", "0"}, 0, 0},
                 {{"--delay", "15", "--wled", "--osc", "127.0.0.1:9000"}, 15, 15}};
    for (const auto& c : cases) {
        tools::sync::Options options;
        std::string error;
        ASSERT_TRUE(Parse(c.args, options, error)) << error;
        EXPECT_EQ(options.WledDelayMs(), c.wled) << c.args[0];
        EXPECT_EQ(options.OscDelayMs(), c.osc) << c.args[0];
    }
}

// All times are counted from one t0 and handed in, so the test never sleeps and does not depend on
// the machine's speed.
TEST(DelayLine, EachUpdateLeavesUnchangedItsDelayAfterItWasMadeInOrder) {
    using Clock = tools::sync::DelayLine::Clock;
    tools::sync::DelayLine line(std::chrono::milliseconds(120));
    const Clock::time_point t0 = Clock::now();
    const auto ms = [](int n) { return std::chrono::milliseconds(n); };
    // With nothing held the due time is the latest there is, so a caller can take the earliest of
    // several without a special case.
    EXPECT_EQ(line.NextDue(), Clock::time_point::max());
    line.Hold({1, 2, 3}, t0);
    line.Hold({4}, t0 + ms(20));
    EXPECT_EQ(line.NextDue(), t0 + ms(120));
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(line.TakeDue(t0 + ms(119), bytes));
    // At 150 ms both updates are due, at 120 and at 20 + 120 = 140, but a call hands out only one,
    // the oldest.
    ASSERT_TRUE(line.TakeDue(t0 + ms(150), bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    // An earlier time than in the call before: only the time passed in counts, and 139 is one
    // short of 140. The exact moment, in the next call, is enough.
    EXPECT_FALSE(line.TakeDue(t0 + ms(139), bytes));
    ASSERT_TRUE(line.TakeDue(t0 + ms(140), bytes));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>{4});
    // Dropped updates never leave.
    line.Hold({5}, t0 + ms(200));
    line.Clear();
    // Would have been due at 200 + 120 = 320 ms, long before this.
    EXPECT_FALSE(line.TakeDue(t0 + ms(5000), bytes));
    EXPECT_EQ(line.Held(), 0u);
}

}  // namespace
