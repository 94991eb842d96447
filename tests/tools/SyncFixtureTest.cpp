// halvane-sync's updates replayed from a committed fixture: frames of the analysed bands
// (each band's level and decibels) go through the level model as the sender runs it, and
// each update must become the WLED packet and the OSC bundle the fixture holds, byte for
// byte. The fixture is tests/tools/fixtures/sync-updates.txt.
//
// After a change of the level model or of the packets, the fixture is written again
// with its frames kept and every update's bytes made anew, and the diff is the review:
//
//   HALVANE_WRITE_SYNC_FIXTURE=1 build/debug/tests/tools_tests --gtest_filter='SyncFixture.*'
//
// Without a fixture file that command also makes its frames: silence, a tone with kicks
// beneath it, the same 30 dB quieter, and silence again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Bands.h"
#include "BarBands.h"
#include "BarLevels.h"
#include "SyncBands.h"
#include "SyncOptions.h"
#include "UpdatePackets.h"
#include "WledFields.h"

namespace {

constexpr int kFrameSamples = 150;  // one frame of the analyser, as the tools poll it

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

std::string Number(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The fixture's lines, as read: its settings, and its steps in order.
struct Step {
    enum Kind { Frame, Update, Zeros, Wled, Osc } kind;
    std::vector<double> levels, decibels;  // of a frame
    std::string bytes;                     // of a WLED or OSC line, in hex
};

struct Fixture {
    std::vector<std::string> comments;
    std::string bands;
    int rate = 0;
    double gate = 0;
    std::vector<Step> steps;
};

bool ReadFixture(const std::string& path, Fixture& fixture, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string word;
        words >> word;
        const auto bad = [&](const std::string& why) {
            error = path + ":" + std::to_string(number) + ": " + why + ": " + line;
            return false;
        };
        if (line.empty()) continue;
        if (line[0] == '#') {
            fixture.comments.push_back(line);
        } else if (word == "bands") {
            words >> fixture.bands;
        } else if (word == "rate") {
            words >> fixture.rate;
        } else if (word == "gate") {
            words >> fixture.gate;
        } else if (word == "frame") {
            Step step{Step::Frame, {}, {}, {}};
            std::vector<double>* into = &step.levels;
            while (words >> word) {
                if (word == ";") {
                    into = &step.decibels;
                    continue;
                }
                char* end = nullptr;
                into->push_back(std::strtod(word.c_str(), &end));
                if (*end != '\0') return bad("not a number: " + word);
            }
            if (step.levels.size() != step.decibels.size()) return bad("not as many decibels as levels");
            fixture.steps.push_back(step);
        } else if (word == "update" || word == "zeros") {
            fixture.steps.push_back({word == "update" ? Step::Update : Step::Zeros, {}, {}, {}});
        } else if (word == "wled" || word == "osc") {
            Step step{word == "wled" ? Step::Wled : Step::Osc, {}, {}, {}};
            words >> step.bytes;
            fixture.steps.push_back(step);
        } else {
            return bad("a line the fixture does not have");
        }
    }
    return true;
}

// The frames of a fixture that has none yet, for `analysed` bands at `centres` (the
// last one the beats' band): 0.3 s of silence; 1.2 s of a tone at the third band, kicks
// in the beats' band every 0.4 s; the same 30 dB quieter for 0.8 s; 0.3 s of silence.
void MakeFrames(Fixture& fixture, const std::vector<double>& centres, std::size_t beatBand) {
    const double frameSeconds = static_cast<double>(kFrameSamples) / fixture.rate;
    int frame = 0;
    for (double t = 0; t < 2.6; t += frameSeconds, ++frame) {
        Step step{Step::Frame, {}, {}, {}};
        const bool sound = t >= 0.3 && t < 2.3;
        const double quieter = t >= 1.5 ? 30 : 0;
        for (std::size_t band = 0; band < centres.size(); ++band) {
            double db = -130 + 2 * std::sin(0.7 * frame + static_cast<double>(band));
            if (sound) {
                db = -55 - quieter + 3 * std::sin(0.31 * frame + static_cast<double>(band));
                if (band == 2) db = -18 - quieter + 0.5 * std::sin(0.5 * frame);
                const double sinceKick = std::fmod(t - 0.3, 0.4);
                if (band == beatBand || band == 0) db = std::max(db, -12 - quieter - 60 * sinceKick);
            }
            step.decibels.push_back(std::round(db * 10) / 10);
        }
        // Levels as the library's relative scale gives them: the loudest band near 1.
        double top = -200;
        for (const double db : step.decibels) top = std::max(top, db);
        for (const double db : step.decibels)
            step.levels.push_back(std::round(std::max(0.0, 1 + (db - top) / 60) * 1000) / 1000);
        fixture.steps.push_back(step);
        if (frame % 2 == 1) fixture.steps.push_back({Step::Update, {}, {}, {}});
    }
    fixture.steps.push_back({Step::Zeros, {}, {}, {}});
}

std::string FixturePath() {
    return HALVANE_SYNC_FIXTURE;
}

const char* const kHeader[] = {
    "# halvane-sync's updates from frames of the analysed bands (\"frame\": each band's level,",
    "# then after ';' its decibels), replayed by tools_tests (tests/tools/SyncFixtureTest.cpp):",
    "# at each \"update\" the sender's WLED packet and OSC bundle, in hex; at \"zeros\" the",
    "# last ones, sent on exit. Written again, frames kept, after a change of the level model",
    "# or the packets (the diff is the review):",
    "#   HALVANE_WRITE_SYNC_FIXTURE=1 build/debug/tests/tools_tests --gtest_filter='SyncFixture.*'",
};

TEST(SyncFixture, EveryUpdateIsTheWledPacketAndOscBundleTheFixtureHolds) {
    const bool write = std::getenv("HALVANE_WRITE_SYNC_FIXTURE") != nullptr;
    Fixture fixture;
    std::string error;
    if (!ReadFixture(FixturePath(), fixture, error)) {
        ASSERT_TRUE(write) << error;
        fixture = Fixture{};
        fixture.bands = "63,250,1000,2500";
        fixture.rate = 8000;
        fixture.gate = -70;
    }

    // The model as halvane-sync runs it.
    std::vector<tools::Bar> bars;
    ASSERT_TRUE(tools::ParseBands(fixture.bands, bars, error)) << error;
    const tools::SyncBands plan = tools::PlanSyncBands(bars, fixture.rate);
    const tools::BarBands& bands = plan.bands;
    if (fixture.steps.empty()) MakeFrames(fixture, bands.Analysed(), static_cast<std::size_t>(plan.beatBand));
    const double frameSeconds = static_cast<double>(kFrameSamples) / fixture.rate;
    const tools::sync::Options defaults;
    tools::BarLevels levels(bands, tools::ScaleKind::Gain, fixture.gate, frameSeconds, plan.beatBand,
                            tools::Envelope(defaults.attackSeconds, defaults.decaySeconds));
    tools::WledFields fields(plan, fixture.gate);
    tools::sync::UpdatePackets packets(tools::Centres(bars));

    std::vector<std::string> out(std::begin(kHeader), std::end(kHeader));
    out.push_back("bands " + fixture.bands);
    out.push_back("rate " + std::to_string(fixture.rate));
    out.push_back("gate " + Number(fixture.gate, 1));
    // What the next WLED and OSC lines must hold.
    std::string wled, osc;
    int updates = 0, checked = 0;
    for (const Step& step : fixture.steps) {
        switch (step.kind) {
            case Step::Frame: {
                ASSERT_EQ(step.levels.size(), bands.Analysed().size()) << "a frame of another band plan";
                levels.Frame(step.levels.data(), step.decibels.data());
                fields.Frame(step.decibels.data(), frameSeconds);
                std::string line = "frame";
                for (const double level : step.levels) line += " " + Number(level, 3);
                line += " ;";
                for (const double db : step.decibels) line += " " + Number(db, 1);
                out.push_back(line);
                break;
            }
            case Step::Update:
            case Step::Zeros: {
                const bool update = step.kind == Step::Update;
                const bool beat = update && levels.TakeBeat();
                wled = Hex(update ? packets.Wled(levels, fields.Update(1.0 / defaults.fps), beat) : packets.WledZeros());
                osc = Hex(update ? packets.Osc(levels, beat) : packets.OscZeros());
                out.push_back(update ? "update" : "zeros");
                out.push_back("wled " + wled);
                out.push_back("osc " + osc);
                ++updates;
                break;
            }
            case Step::Wled:
                EXPECT_EQ(step.bytes, wled) << "WLED's packet of update " << updates;
                ++checked;
                break;
            case Step::Osc:
                EXPECT_EQ(step.bytes, osc) << "the OSC bundle of update " << updates;
                ++checked;
                break;
        }
    }
    if (write) {
        std::ofstream file(FixturePath(), std::ios::trunc);
        for (const std::string& line : out) file << line << '\n';
        ASSERT_TRUE(file.good()) << "cannot write " << FixturePath();
        std::printf("wrote %s: %d updates\n", FixturePath().c_str(), updates);
        return;
    }
    // Every update's two packets were held against the fixture's.
    EXPECT_EQ(checked, 2 * updates);
    EXPECT_GT(updates, 50);
}

}  // namespace
