// A whole frame through the real capture path, as a host runs it: the shared library
// capturing from a private PulseAudio server that plays a tone into its test sink,
// drained about 40 times a second. Reports the host thread's CPU time per frame
// (HlvGetSpect2 calls only, the final one that finds no frame included) and the CPU
// time of the sound server's client thread, the thread that fills the capture ring,
// per second of audio. And several analyzers on threads of their own, each with the
// dither from rand() or from its own generator.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "BenchSignals.h"
#include "BenchSummary.h"
#include "PrivatePulseServer.h"
#include "halvane.h"

namespace halvane::bench {
namespace {

constexpr int kFrameSamples = 150;
// Audio measured per run, after the first frames have come.
constexpr double kMeasuredSeconds = 1.5;

std::set<pid_t> Threads() {
    std::set<pid_t> threads;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return threads;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') threads.insert(static_cast<pid_t>(std::atoll(entry->d_name)));
    closedir(dir);
    return threads;
}

// CPU seconds a thread of this process has used: the kernel's per-thread CPU clock,
// named as pthread_getcpuclockid names it, for a thread known only by its id.
double ThreadSeconds(pid_t thread) {
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(thread) << 3) | 6u);
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return -1.0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double OwnSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One server for the whole run, started on first use; it stops when the program ends.
test::PrivatePulseServer* Server() {
    static std::unique_ptr<test::PrivatePulseServer> server;
    static bool tried = false;
    if (!tried) {
        tried = true;
        auto made = std::make_unique<test::PrivatePulseServer>();
        if (made->Start() && made->Play(1000.0)) server = std::move(made);
    }
    return server.get();
}

void PulseFrame(benchmark::State& state) {
    const int bandCount = static_cast<int>(state.range(0));
    if (!Server()) {
        state.SkipWithError("no private PulseAudio server (pulseaudio, pactl, pacat, sox)");
        return;
    }
    const auto bands = LogBands(bandCount);
    std::vector<double> levels(static_cast<size_t>(bandCount));
    HlvHandle analyzer = HlvCreate();
    const std::set<pid_t> before = Threads();
    if (!analyzer || !HlvStart(analyzer, -1, static_cast<int>(kRate), bandCount, bands.data())) {
        HlvRelease(analyzer);
        state.SkipWithError("capture did not start");
        return;
    }
    std::vector<pid_t> capture;
    for (pid_t thread : Threads())
        if (!before.count(thread)) capture.push_back(thread);

    const timespec redraw{0, 25 * 1000 * 1000};
    // Until frames flow, then what waits is dropped.
    const double deadline = WallSeconds() + 5.0;
    int first = 0;
    while (first == 0 && WallSeconds() < deadline) {
        nanosleep(&redraw, nullptr);
        while (HlvGetSpect2(analyzer, levels.data(), kFrameSamples)) ++first;
    }
    if (first == 0 || capture.empty()) {
        HlvRelease(analyzer);
        state.SkipWithError(first == 0 ? "no frames" : "no capture thread");
        return;
    }

    const auto want = static_cast<int64_t>(kMeasuredSeconds * kRate / kFrameSamples);
    int64_t frames = 0;
    double hostSeconds = 0.0;
    std::vector<double> captureStart;
    for (pid_t thread : capture) captureStart.push_back(ThreadSeconds(thread));
    for (auto _ : state) {
        while (frames < want && WallSeconds() < deadline + 10.0) {
            nanosleep(&redraw, nullptr);
            const double start = OwnSeconds();
            while (HlvGetSpect2(analyzer, levels.data(), kFrameSamples)) ++frames;
            hostSeconds += OwnSeconds() - start;
            benchmark::DoNotOptimize(levels.data());
        }
    }
    double captureSeconds = 0.0;
    for (size_t i = 0; i < capture.size(); ++i) captureSeconds += ThreadSeconds(capture[i]) - captureStart[i];
    HlvRelease(analyzer);
    if (frames < want) {
        state.SkipWithError("frames fell behind the clock");
        return;
    }
    const double audioSeconds = static_cast<double>(frames) * kFrameSamples / kRate;
    state.counters[kFrameMicroseconds] = hostSeconds / static_cast<double>(frames) * 1e6;
    state.counters[kCaptureMsPerSecond] = captureSeconds / audioSeconds * 1e3;
    state.counters["capture_threads"] = static_cast<double>(capture.size());
}

// Analyzers on threads of their own, as a host with several views runs them: each
// thread starts one analyzer of 32 bands through HlvStartEx (the dither from rand() or
// the analyzer's own generator) and drains it every 25 ms. Reports the host threads'
// CPU per frame, the mean over the threads.
void PulseThreads(benchmark::State& state) {
    const int analyzers = static_cast<int>(state.range(0));
    const bool own = state.range(1) != 0;
    if (!Server()) {
        state.SkipWithError("no private PulseAudio server (pulseaudio, pactl, pacat, sox)");
        return;
    }
    constexpr int kBands = kThreadBands;
    const auto bands = LogBands(kBands);
    const auto want = static_cast<int64_t>(kMeasuredSeconds * kRate / kFrameSamples);
    std::atomic<int> ready{0}, failed{0};
    std::vector<double> perFrame(static_cast<size_t>(analyzers), 0.0);

    const auto host = [&](int index) {
        HlvOptions options;
        std::memset(&options, 0, sizeof options);
        options.size = sizeof options;
        options.ownDither = own ? 1 : 0;
        HlvHandle analyzer = HlvCreate();
        std::vector<double> levels(kBands);
        const timespec redraw{0, 25 * 1000 * 1000};
        bool flowing = false;
        if (analyzer && HlvStartEx(analyzer, -1, static_cast<int>(kRate), kBands, bands.data(), &options)) {
            const double deadline = WallSeconds() + 5.0;
            while (!flowing && WallSeconds() < deadline) {
                nanosleep(&redraw, nullptr);
                while (HlvGetSpect2(analyzer, levels.data(), kFrameSamples)) flowing = true;
            }
        }
        if (!flowing) failed.fetch_add(1);
        // All measure together, so that the draws contend as they would in a host.
        ready.fetch_add(1);
        while (ready.load() < analyzers) nanosleep(&redraw, nullptr);
        int64_t frames = 0;
        double seconds = 0.0;
        const double deadline = WallSeconds() + 10.0;
        while (flowing && failed.load() == 0 && frames < want && WallSeconds() < deadline) {
            nanosleep(&redraw, nullptr);
            const double start = OwnSeconds();
            while (HlvGetSpect2(analyzer, levels.data(), kFrameSamples)) ++frames;
            seconds += OwnSeconds() - start;
        }
        if (flowing && frames < want) failed.fetch_add(1);
        perFrame[static_cast<size_t>(index)] = frames > 0 ? seconds / static_cast<double>(frames) : 0.0;
        HlvRelease(analyzer);
    };

    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int i = 0; i < analyzers; ++i) threads.emplace_back(host, i);
        for (std::thread& t : threads) t.join();
    }
    if (failed.load() != 0) {
        state.SkipWithError("an analyzer's frames did not flow or fell behind the clock");
        return;
    }
    double sum = 0.0;
    for (double v : perFrame) sum += v;
    state.counters[kFrameMicroseconds] = sum / analyzers * 1e6;
}

const int registered = [] {
    // One iteration is a whole run: the capture thread is measured over many frames.
    benchmark::RegisterBenchmark(kPulseFrameBenchmark, PulseFrame)
        ->ArgName("bands")
        ->ArgsProduct({std::vector<int64_t>(kPulseBands.begin(), kPulseBands.end())})
        ->Iterations(1);
    benchmark::RegisterBenchmark(kPulseThreadsBenchmark, PulseThreads)
        ->ArgNames({"analyzers", "own_dither"})
        ->ArgsProduct({std::vector<int64_t>(kThreadAnalyzers.begin(), kThreadAnalyzers.end()), {0, 1}})
        ->Iterations(1)
        ->UseRealTime();
    return 0;
}();

}  // namespace
}  // namespace halvane::bench
