// ALSA's listing on a machine where no sound server answers, through the Linux entry
// points that libhalvane.so ships, with Debian's own ALSA configuration
// (/usr/share/alsa/alsa.conf and the definitions its packages add: null, JACK, OSS,
// upmix, the rate converters, the sound server's devices) and a sound card. This
// machine has none, so the tests' capture plugin stands in for it (AlsaTestCard.h):
// "testcard" is the card's capture device, "testmic" and "testsys" forms of it, and the
// machine's configuration may make `default` a plug of it.
//
// Only what a person can capture from is listed, `default` first (the default input),
// then the card's devices; every listed device and the default device open and capture the
// card's tone, and nothing is written on standard error (opening JACK's plugin would).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "AlsaTestCard.h"
#include "CaptureHelpers.h"
#include "ToneAnalysis.h"
#include "capture/DSCapture.h"
#include "platform/alsa/AlsaLib.h"

namespace halvane {
namespace {

using test::Entry;
using test::PrivateAlsa;

constexpr const char* kDebianConfiguration = "/usr/share/alsa/alsa.conf";

// The card, a plug of it, and the card's default device as Debian's configuration makes
// one (a forwarding to a capture half defined in place); then devices that do not lead
// to the card's capture side: a playback half alone, and a rate converter over the card.
constexpr const char* kCard = R"(
pcm.testcard { type hw file "DIR/tone.raw" hint { show on description "Test Card, USB Audio" } }
pcm.testmic { type plug slave.pcm "testcard" hint { show on description "Test Card, any format" } }
pcm.testsys { type empty slave.pcm { type asym playback.pcm "null" capture.pcm { type plug slave.pcm "testcard" } }
              hint { show on description "Test Card, Default Audio Device" } }
pcm.testout { type asym playback.pcm "testcard" hint { show on description "Test Card, playback only" } }
pcm.testrate { type rate slave.pcm "testcard" hint { show on description "Test Card, rate converter" } }
)";
constexpr const char* kDefaultIsTheCard = R"(
pcm.!default { type plug slave.pcm "testcard" hint { show on description "Default Audio Device" } }
)";

// Debian's software devices that hear no card.
const char* const kSoftware[] = {"null", "jack", "oss", "upmix", "vdownmix", "speexrate", "samplerate",
                                 "lavrate", "pulse", "speex"};

// The names ALSA's own hints give, whatever they are.
std::set<std::string> HintedNames() {
    std::set<std::string> names;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0) return names;
    for (void** hint = hints; *hint; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        if (name) names.insert(name);
        std::free(name);
    }
    snd_device_name_free_hint(hints);
    return names;
}

std::vector<std::string> Modules(const std::vector<Entry>& entries) {
    std::vector<std::string> modules;
    for (const Entry& entry : entries)
        if (entry.hasGuid) modules.push_back(entry.module);
    return modules;
}

// Starts `capture` on `index` and hears the card's tone in a tenth of a second.
void ExpectCapturesTheTone(DSCapture& capture, int index, const std::string& what) {
    ASSERT_TRUE(capture.Start(index, 2 * PrivateAlsa::kRate, PrivateAlsa::kRate)) << what;
    const std::vector<int16_t> samples = test::CaptureSamples(capture, 4410, PrivateAlsa::kRate);
    ASSERT_EQ(samples.size(), 4410u) << what;
    EXPECT_GE(test::EnergyShareAt(samples, PrivateAlsa::kRate, PrivateAlsa::kTone, 20.0), 0.9) << what;
    capture.Stop();
}

struct ListingCase {
    const char* name;
    bool defaultIsTheCard;  // else Debian's default: the sound server's, which does not answer
    std::vector<std::string> listed;
};

void PrintTo(const ListingCase& c, std::ostream* out) { *out << c.name; }

class AlsaListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(AlsaListing, ListsOnlyWhatCapturesAndTheDefaultDeviceOpens) {
    const ListingCase& c = GetParam();
    PrivateAlsa alsa;
    ASSERT_TRUE(alsa.Configure(std::string(kCard) + (c.defaultIsTheCard ? kDefaultIsTheCard : ""),
                               {kDebianConfiguration}));
    // Debian's software devices are there to be left out (libasound2-plugins adds most).
    const std::set<std::string> hinted = HintedNames();
    for (const char* name : {"null", "jack", "oss", "upmix"}) EXPECT_EQ(hinted.count(name), 1u) << name;

    testing::internal::CaptureStderr();
    const std::vector<Entry> entries = test::ListEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_FALSE(entries[0].hasGuid) << "the default device's entry comes first";
    const std::vector<std::string> modules = Modules(entries);
    EXPECT_EQ(modules, c.listed);
    for (const char* name : kSoftware)
        for (const std::string& module : modules) EXPECT_NE(module, name);

    DSCapture capture;
    EXPECT_EQ(capture.deviceCount, static_cast<int>(c.listed.size()));
    for (int i = 0; i < capture.deviceCount; ++i) ExpectCapturesTheTone(capture, i, capture.deviceModules[i]);
    ExpectCapturesTheTone(capture, -1, "the default device");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    DebianConfiguration, AlsaListing,
    ::testing::Values(ListingCase{"DefaultIsTheCard", true, {"default", "testcard", "testmic", "testsys"}},
                      // Debian's default is the sound server's: the default device is then the
                      // first card's.
                      ListingCase{"DefaultIsTheSoundServers", false, {"testcard", "testmic", "testsys"}}),
    [](const ::testing::TestParamInfo<ListingCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvane
