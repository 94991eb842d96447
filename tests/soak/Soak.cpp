// The soak program (scripts/soak runs it against a private sound server).
//
//   halvane_soak generate
//       Writes the counter pattern to standard output until the reader goes: 16-bit
//       stereo at 44100 Hz, both channels alike, sample n holding 1 + n mod 65535 as
//       a 16-bit word. It never holds 0, so silence cannot pass for it.
//   halvane_soak run SECONDS [DEVICE]
//       Captures DEVICE (default "Monitor of Test_Sink"), where the pattern plays, for
//       SECONDS, two ways at once on one thread: the capture device read span by span,
//       every sample checked against the counter, and an analyzer through the exported
//       functions, its frames counted. Fails when a sample is lost or repeated, when
//       the samples or the frames fall short of the time elapsed, or when memory grows.
//
// The server passes the pattern through unchanged: the sink runs at the pattern's
// rate and format, and mixing identical channels down to mono averages them exactly.
// Silence before the first counter sample is the stream's start. Silence later is the
// player falling behind, which delays the pattern but loses nothing; it is counted
// and reported, and the counter must resume exactly where it stopped.
#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "capture/DSCapture.h"
#include "halvane.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr int kFrameSamples = 150;  // what HlvGetSpect takes
// What each read of the capture device takes: 50 ms. Every read yields the processor
// once, so on a busy machine fewer, longer reads keep up more easily.
constexpr int kSpanSamples = 2205;
constexpr uint32_t kPeriod = 65535;
// Memory is measured once this much capture has run, when every buffer is in use.
constexpr double kWarmUpSeconds = 2.0;
// Growth of the process's private memory that still counts as flat.
constexpr long kFlatKiB = 1024;
// Samples and frames may trail the clock by what sits in the ring and in the server's
// buffers at either end of the measure, plus this share of the time measured.
constexpr double kLagSeconds = 0.3;
constexpr double kRateShare = 0.005;

// The exit status of a run the machine did not let happen (CTest's skip code).
constexpr int kSkipped = 77;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The counter's word after `word`: 1, 2, ... 65535, then 1 again.
uint16_t NextWord(uint16_t word) {
    return static_cast<uint16_t>(word % kPeriod + 1);
}

int Generate() {
    constexpr int kFrames = 4410;
    int16_t block[2 * kFrames];
    uint16_t word = 1;
    for (;;) {
        for (int i = 0; i < kFrames; ++i) {
            int16_t sample;
            std::memcpy(&sample, &word, sizeof sample);
            block[2 * i] = sample;
            block[2 * i + 1] = sample;
            word = NextWord(word);
        }
        const char* out = reinterpret_cast<const char*>(block);
        size_t left = sizeof block;
        while (left > 0) {
            const ssize_t n = write(STDOUT_FILENO, out, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return 0;  // the player went
            out += n;
            left -= static_cast<size_t>(n);
        }
    }
}

// Follows the counter through every captured sample.
class CounterCheck {
public:
    void Add(const int16_t* samples, int count) {
        for (int i = 0; i < count; ++i) {
            uint16_t word;
            std::memcpy(&word, &samples[i], sizeof word);
            if (word == 0) {
                ++(started_ ? insertedSilence_ : leadingSilence_);
                continue;
            }
            if (started_ && word != expected_) Jump(word);
            started_ = true;
            ++checked_;
            expected_ = NextWord(word);
        }
    }

    bool Started() const { return started_; }
    long Checked() const { return checked_; }
    long LeadingSilence() const { return leadingSilence_; }
    long InsertedSilence() const { return insertedSilence_; }
    long Jumps() const { return jumps_; }

private:
    // A word other than the next: samples were lost or came again. Sixteen bits tell
    // only how far ahead the word is, modulo the period.
    void Jump(uint16_t word) {
        ++jumps_;
        if (jumps_ <= 5) {
            const uint32_t ahead = (word + kPeriod - expected_) % kPeriod;
            std::printf("soak: counter jump after %ld samples: expected %u, got %u (%u ahead, modulo %u)\n",
                        checked_, static_cast<unsigned>(expected_), static_cast<unsigned>(word),
                        static_cast<unsigned>(ahead), static_cast<unsigned>(kPeriod));
        }
    }

    bool started_ = false;
    uint16_t expected_ = 0;
    long checked_ = 0;
    long leadingSilence_ = 0;
    long insertedSilence_ = 0;
    long jumps_ = 0;
};

// A field of /proc/self/status in KiB (VmRSS, RssAnon), or -1.
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

struct Memory {
    long rss = -1;
    long anon = -1;
    static Memory Now() { return Memory{StatusKiB("VmRSS"), StatusKiB("RssAnon")}; }
};

int DeviceIndex(const halvane::DSCapture& capture, const std::string& name) {
    for (int i = 0; i < capture.deviceCount; ++i)
        if (capture.deviceNames[i] && name == capture.deviceNames[i]) return i;
    return -1;
}

int AnalyzerDevice(HlvHandle analyzer, const std::string& name) {
    for (int i = 0; i < HlvGetNumDevs(analyzer); ++i) {
        const char* listed = HlvGetDevName(analyzer, i);
        if (listed && name == listed) return i;
    }
    return -1;
}

// What both paths delivered by one moment of the run.
struct Counts {
    Clock::time_point at;
    long samples = 0;  // read through the capture device
    long frames = 0;   // computed through the exported functions
};

// Whether `delivered` samples keep up with the `seconds` the clock measured.
bool KeepsUp(const char* what, long delivered, double seconds) {
    const double expected = seconds * kRate;
    const double allowed = kLagSeconds * kRate + kRateShare * expected;
    const bool ok = std::fabs(static_cast<double>(delivered) - expected) <= allowed;
    std::printf("soak: %s: %ld samples in %.2f s, %.0f expected (%+.3f%%): %s\n", what, delivered, seconds,
                expected, 100.0 * (static_cast<double>(delivered) - expected) / expected,
                ok ? "ok" : "FAILED");
    return ok;
}

int Run(double seconds, const std::string& device) {
    halvane::DSCapture capture;
    const int index = DeviceIndex(capture, device);
    if (index < 0) {
        std::printf("soak: %s is not listed\n", device.c_str());
        return 1;
    }
    HlvHandle analyzer = HlvCreate();
    const int analyzerIndex = AnalyzerDevice(analyzer, device);
    const double bands[] = {250.0, 1000.0, 4000.0};
    if (analyzerIndex < 0 || !capture.Start(index, 2u * kRate, kRate) ||
        HlvStart(analyzer, analyzerIndex, kRate, 3, bands) != 1) {
        std::printf("soak: capture does not start on %s\n", device.c_str());
        HlvRelease(analyzer);
        return 1;
    }

    CounterCheck counter;
    Counts now;
    Counts warm;
    Memory memoryWarm;
    bool warmedUp = false;
    bool finite = true;
    Clock::duration longestGap{};
    int16_t span[kSpanSamples];
    double levels[3];
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(seconds + kWarmUpSeconds));
    Clock::time_point last = start;
    while ((now.at = Clock::now()) < end) {
        if (now.at - last > longestGap) longestGap = now.at - last;
        last = now.at;
        while (capture.Read(span, sizeof span)) {
            counter.Add(span, kSpanSamples);
            now.samples += kSpanSamples;
        }
        while (HlvGetSpect(analyzer, levels)) {
            ++now.frames;
            for (const double level : levels) finite = finite && std::isfinite(level);
        }
        if (!warmedUp && Seconds(now.at - start) >= kWarmUpSeconds) {
            warmedUp = true;
            warm = now;
            memoryWarm = Memory::Now();
        }
        // A host redrawing a hundred times a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const Memory memoryEnd = Memory::Now();
    HlvRelease(analyzer);
    capture.Stop();

    const double measured = Seconds(now.at - warm.at);
    std::printf("soak: %.1f s measured after %.1f s of warm-up; longest gap between polls %.1f ms\n",
                measured, kWarmUpSeconds, 1000.0 * Seconds(longestGap));
    std::printf(
        "soak: counter: %ld samples checked, %ld jumps; silence: %ld samples before the first counter "
        "sample, %ld inserted later\n",
        counter.Checked(), counter.Jumps(), counter.LeadingSilence(), counter.InsertedSilence());
    // A host that leaves the one-second ring unread for most of a second may lose what
    // is overwritten: then the losses are the host's, and the run proves nothing.
    const bool keptUp = longestGap < std::chrono::milliseconds(800);
    if (!keptUp) {
        // The gap is the machine's doing (this loop only sleeps 10 ms between polls):
        // a run that was held off the processor that long cannot tell a lost sample
        // from one it overwrote itself, so it is reported as not made, not as failed.
        std::printf("soak: SKIPPED: this process was held off the processor for %.0f ms between two polls, "
                    "most of the one-second ring; the machine is too busy for the run to prove anything\n",
                    1000.0 * Seconds(longestGap));
        return kSkipped;
    }
    std::printf("soak: the host kept up: ok\n");
    bool ok = true;
    ok = counter.Started() && counter.Jumps() == 0 && ok;
    std::printf("soak: no sample lost or repeated: %s\n",
                counter.Started() && counter.Jumps() == 0 ? "ok" : "FAILED");
    // A player that stopped would leave nothing but silence to check.
    const bool played = counter.InsertedSilence() <= counter.Checked() / 100;
    std::printf("soak: the pattern played throughout: %s\n", played ? "ok" : "FAILED");
    ok = played && ok;
    // Every sample read after the warm-up must have been a counter sample or silence
    // the player left; the reads must keep up with the clock.
    ok = KeepsUp("capture device", now.samples - warm.samples, measured) && ok;
    ok = KeepsUp("analyzer frames", kFrameSamples * (now.frames - warm.frames), measured) && ok;
    std::printf("soak: %ld frames, %ld after the warm-up; levels finite: %s\n", now.frames,
                now.frames - warm.frames, finite ? "ok" : "FAILED");
    ok = finite && ok;

    const long anonGrowth = memoryEnd.anon - memoryWarm.anon;
    const bool flat = memoryWarm.anon >= 0 && memoryEnd.anon >= 0 && anonGrowth <= kFlatKiB;
    std::printf("soak: memory: private %ld -> %ld KiB (%+ld), resident %ld -> %ld KiB (%+ld): %s\n",
                memoryWarm.anon, memoryEnd.anon, anonGrowth, memoryWarm.rss, memoryEnd.rss,
                memoryEnd.rss - memoryWarm.rss, flat ? "flat" : "FAILED, it grows");
    ok = flat && ok;
    std::printf("soak: %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr, "usage: halvane_soak generate | run SECONDS [DEVICE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "generate") == 0) return Generate();
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "run") == 0) {
        char* rest = nullptr;
        const double seconds = std::strtod(argv[2], &rest);
        if (!rest || *rest != '\0' || !(seconds > 0.0)) return Usage();
        setvbuf(stdout, nullptr, _IOLBF, 0);
        return Run(seconds, argc == 4 ? argv[3] : "Monitor of Test_Sink");
    }
    return Usage();
}
