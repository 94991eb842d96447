// HlvStartEx through the shared library against a private PulseAudio server, fed
// exact samples through a FIFO source (module-pipe-source, which passes on what is
// written, as fast as it is written): octave bands reach half their steady power soon
// after a tone starts, a start without options (or with channel 1 of this source of
// one channel) is HlvStart's, frame for frame and bit for bit, and the source has no
// channel 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BlankOptions.h"
#include "HostAnalyzer.h"
#include "PrivatePulseServer.h"
#include "halvane.h"

namespace halvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 44100;
const char kFifoDescription[] = "Fifo_Source";

// A mono 16-bit source of the server at kRate whose samples this program writes.
class FifoSource {
public:
    explicit FifoSource(test::PrivatePulseServer& server) : path_(server.Dir() + "/source.fifo") {
        const std::string arguments = "load-module module-pipe-source source_name=fifo file=" + path_ +
                                      " format=s16le rate=" + std::to_string(kRate) +
                                      " channels=1 source_properties=device.description=" + kFifoDescription;
        if (server.Pactl(arguments + " >/dev/null") != 0) return;
        // The module holds the FIFO open for reading and writing: this open never waits.
        fd_ = open(path_.c_str(), O_WRONLY);
    }
    ~FifoSource() {
        if (fd_ >= 0) close(fd_);
    }
    FifoSource(const FifoSource&) = delete;
    FifoSource& operator=(const FifoSource&) = delete;

    bool Ready() const { return fd_ >= 0; }

    // Waits until the source has read everything written, so that a stream started
    // next receives only what is written after it. False after 2 s.
    bool WaitRead() const {
        const auto end = Clock::now() + std::chrono::seconds(2);
        int waiting = 1;
        while (ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The source passes what it read on to its streams at once, to none when none runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return waiting == 0;
    }

    bool Write(const int16_t* samples, size_t count) {
        const auto* bytes = reinterpret_cast<const char*>(samples);
        size_t left = count * sizeof(int16_t);
        while (left > 0) {
            const ssize_t n = write(fd_, bytes, left);
            if (n <= 0) return false;
            bytes += n;
            left -= static_cast<size_t>(n);
        }
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Silence, then tones one after another, each followed by silence.
struct Program {
    std::vector<int16_t> samples;
    std::vector<size_t> toneStarts, toneEnds;

    void Silence(double seconds) { samples.resize(samples.size() + static_cast<size_t>(seconds * kRate), 0); }
    void Tone(double hz, double seconds, double amplitude) {
        toneStarts.push_back(samples.size());
        const auto count = static_cast<size_t>(seconds * kRate);
        for (size_t n = 0; n < count; ++n)
            samples.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * kPi * hz * double(n) / kRate))));
        toneEnds.push_back(samples.size());
    }
};

// Feeds `program` into the source a little ahead of what the analyzer has taken, and
// calls `frame` for each frame of `step` samples until `wanted` samples are analysed
// (the program must run on beyond them: a frame needs more than its samples waiting).
// False when the frames stop coming.
bool Feed(FifoSource& source, const Program& program, size_t wanted, int step, const std::function<bool()>& frame) {
    constexpr size_t kChunk = kRate / 20;
    constexpr size_t kAhead = kRate / 5;
    size_t written = 0, analysed = 0;
    auto lastFrame = Clock::now();
    while (analysed < wanted) {
        if (written < program.samples.size() && written < analysed + kAhead) {
            const size_t n = std::min(kChunk, program.samples.size() - written);
            if (!source.Write(&program.samples[written], n)) return false;
            written += n;
        }
        bool any = false;
        while (analysed < wanted && frame()) {
            analysed += static_cast<size_t>(step);
            any = true;
        }
        if (any) lastFrame = Clock::now();
        else if (Clock::now() - lastFrame > std::chrono::seconds(5)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class StartExE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start());
        source_ = std::make_unique<FifoSource>(server_);
        ASSERT_TRUE(source_->Ready());
    }

    test::PrivatePulseServer server_;
    std::unique_ptr<FifoSource> source_;
};

// Each tone in its own octave band: the time from the tone's first sample to the first
// frame whose power reaches half the band's steady power during the tone.
TEST_F(StartExE2E, OctaveBandsReachHalfPowerSoonAfterAToneStarts) {
    struct Band {
        double centre;
        double limitMs;
    };
    const Band bands[] = {{63.0, 24.0}, {250.0, 11.0}, {1000.0, 8.0}};
    constexpr int kBands = 3;
    const double centres[kBands] = {bands[0].centre, bands[1].centre, bands[2].centre};
    const double widths[kBands] = {1.0, 1.0, 1.0};

    Program program;
    program.Silence(0.3);
    for (const Band& b : bands) {
        program.Tone(b.centre, 0.6, 16384.0);
        program.Silence(0.4);
    }
    program.Silence(0.3);

    test::HostAnalyzer analyzer;
    const int device = analyzer.Device(kFifoDescription);
    ASSERT_GE(device, 0);
    HlvOptions options = test::BlankOptions();
    options.widths = widths;
    options.ownDither = 1;
    ASSERT_EQ(HlvStartEx(analyzer.Handle(), device, kRate, kBands, centres, &options), 1);

    // Frames of 15 samples: the onset is seen to a third of a millisecond.
    constexpr int kStep = 15;
    std::vector<double> power[kBands];
    const bool fed = Feed(*source_, program, program.toneEnds.back() + kRate / 10, kStep, [&] {
        double db[kBands];
        if (!HlvGetFrame(analyzer.Handle(), nullptr, db, kStep)) return false;
        for (int i = 0; i < kBands; ++i) power[i].push_back(std::pow(10.0, db[i] / 10.0));
        return true;
    });
    ASSERT_TRUE(fed);

    for (int i = 0; i < kBands; ++i) {
        SCOPED_TRACE(bands[i].centre);
        // Frame f covers samples [f * kStep, (f + 1) * kStep).
        const size_t start = program.toneStarts[static_cast<size_t>(i)], end = program.toneEnds[static_cast<size_t>(i)];
        const size_t steadyFrom = (end - kRate / 5) / kStep, steadyTo = end / kStep;
        double steady = 0.0;
        for (size_t f = steadyFrom; f < steadyTo; ++f) steady += power[i][f];
        steady /= static_cast<double>(steadyTo - steadyFrom);
        EXPECT_NEAR(10.0 * std::log10(steady), -6.02, 0.5) << "a tone at half of full scale";
        // Silence before: the band heard nothing of the tone yet.
        EXPECT_LT(power[i][start / kStep - 1], 1e-4 * steady);
        double onsetMs = -1.0;
        for (size_t f = start / kStep; f < steadyTo; ++f) {
            if (power[i][f] >= 0.5 * steady) {
                onsetMs = 1e3 * static_cast<double>((f + 1) * kStep - start) / kRate;
                break;
            }
        }
        std::printf("%.0f Hz octave band: half power %.1f ms after the tone starts\n", bands[i].centre, onsetMs);
        EXPECT_GT(onsetMs, 0.0);
        EXPECT_LE(onsetMs, bands[i].limitMs);
    }
}

// Frames of the same samples from a fresh analyzer, rand seeded the same way first:
// levels and decibels of every frame, as bits.
std::vector<double> Frames(FifoSource& source, const Program& program,
                           const std::function<int(HlvHandle, int)>& start) {
    test::HostAnalyzer analyzer;
    const int device = analyzer.Device(kFifoDescription);
    EXPECT_GE(device, 0);
    EXPECT_TRUE(source.WaitRead()) << "what an earlier run left in the FIFO";
    std::srand(99u);
    EXPECT_EQ(start(analyzer.Handle(), device), 1);
    std::vector<double> out;
    const bool fed = Feed(source, program, program.samples.size() - kRate / 10, 150, [&] {
        double levels[test::kHostBandCount], db[test::kHostBandCount];
        if (!HlvGetFrame(analyzer.Handle(), levels, db, 150)) return false;
        out.insert(out.end(), levels, levels + test::kHostBandCount);
        out.insert(out.end(), db, db + test::kHostBandCount);
        return true;
    });
    EXPECT_TRUE(fed);
    HlvStop(analyzer.Handle());
    return out;
}

TEST_F(StartExE2E, WithoutOptionsEveryFrameIsHlvStartsBitForBit) {
    Program program;
    program.Silence(0.1);
    program.Tone(1000.0, 0.5, 20000.0);
    program.Tone(250.0, 0.5, 8000.0);
    program.Silence(0.2);

    const auto viaStart = Frames(*source_, program, [](HlvHandle h, int device) {
        return HlvStart(h, device, kRate, test::kHostBandCount, test::kHostBands);
    });
    const auto viaNull = Frames(*source_, program, [](HlvHandle h, int device) {
        return HlvStartEx(h, device, kRate, test::kHostBandCount, test::kHostBands, nullptr);
    });
    // A record of zeros asks for nothing either.
    const auto viaZeros = Frames(*source_, program, [](HlvHandle h, int device) {
        HlvOptions options = test::BlankOptions();
        return HlvStartEx(h, device, kRate, test::kHostBandCount, test::kHostBands, &options);
    });
    // The source has one channel: channel 1 is that channel, unchanged.
    const auto viaFirst = Frames(*source_, program, [](HlvHandle h, int device) {
        HlvOptions options = test::BlankOptions();
        options.channel = 1;
        return HlvStartEx(h, device, kRate, test::kHostBandCount, test::kHostBands, &options);
    });
    ASSERT_GT(viaStart.size(), 1000u);
    for (const auto* frames : {&viaNull, &viaZeros, &viaFirst}) {
        ASSERT_EQ(frames->size(), viaStart.size());
        EXPECT_EQ(std::memcmp(frames->data(), viaStart.data(), viaStart.size() * sizeof(double)), 0);
    }
}

// A source of one channel has no second: the start fails as a device that cannot
// open, and nothing runs.
TEST_F(StartExE2E, AMonoSourceHasNoSecondChannel) {
    test::HostAnalyzer analyzer;
    const int device = analyzer.Device(kFifoDescription);
    ASSERT_GE(device, 0);
    HlvOptions options = test::BlankOptions();
    options.channel = 2;
    const double band = 1000.0;
    testing::internal::CaptureStdout();
    const int started = HlvStartEx(analyzer.Handle(), device, kRate, 1, &band, &options);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fail to DSCapture::Start()\n");
    EXPECT_EQ(started, 0);
    EXPECT_EQ(HlvGetState(analyzer.Handle()), 0);
}

}  // namespace
}  // namespace halvane
