/*
 * Turns the collected benchmark results into the text tables shown after a run. Each table printer
 * rebuilds the full run name of every cell from its parameters, looks it up in the results and
 * scales the figure to the table's unit. The lookups answer with a negative value for a run that
 * is absent, and the printers turn that into "-", so a partial run still gives whole tables. The
 * names built here are the lookup keys, so they have to equal the registered run names character
 * for character.
 */
#include "BenchSummary.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "BenchResponse.h"
#include "BenchSignals.h"

namespace halvane::bench {

namespace {

// The format must consume exactly one double. Text beyond 63 characters is cut.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Right-aligns by adding spaces on the left. Text already wider than the column comes back whole,
// so a large figure shifts its row instead of losing digits.
std::string Pad(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Best seconds per iteration of `name`, or a negative value when it did not run.
double Seconds(const Results& results, const std::string& name) {
    const auto it = results.seconds.find(name);
    return it == results.seconds.end() ? -1.0 : *std::min_element(it->second.begin(), it->second.end());
}

// The least and the median of a counter's values over the repetitions of `name`;
// negative when it did not run.
std::pair<double, double> Counter(const Results& results, const std::string& name, const char* counter) {
    const auto it = results.counters.find(name + "#" + counter);
    if (it == results.counters.end() || it->second.empty()) return {-1.0, -1.0};
    // Sorted in a copy, as the results are const and keep the order of the repetitions.
    std::vector<double> values = it->second;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // With an even number of values the median is the mean of the middle two: 3, 1, 2, 10 sorts to
    // 1, 2, 3, 10 and gives {1, 2.5}.
    return {values.front(), n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2])};
}

// Builds the suffix in Google Benchmark's form for named arguments, such as "/bands:8/block:150".
// The order of the two arguments is part of the key.
std::string Args(const char* first, int a, const char* second, int b) {
    return "/" + std::string(first) + ":" + std::to_string(a) + "/" + second + ":" + std::to_string(b);
}

std::string CpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // rfind from position 0 can match only at the start of the line, so this is a prefix test.
        // The first matching line decides; where the file cannot be read, the loop never runs and
        // the fallback is returned.
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        // Skips the colon and the space after it.
        if (colon != std::string::npos) return line.substr(colon + 2);
    }
    return "unknown processor";
}

void PrintBank(const Results& best, std::ostream& out) {
    out << "Band bank: band-samples per second (G/s), and the ratio to the scalar path\n";
    out << "  bands  block";
    // A path the processor lacks is left out here and in the rows below, which keeps the columns
    // aligned. The scalar column is 9 wide; the others take 16, 9 for the rate and 7 for the
    // ratio.
    for (BankPath path : kBankPaths)
        if (BankPathSupported(path)) out << Pad(BankPathName(path), path == BankPath::Scalar ? 9 : 16);
    out << "\n";
    for (int bands : kBankBands) {
        for (int block : kBankBlocks) {
            const std::string args = Args("bands", bands, "block", block);
            const double scalar = Seconds(best, BankBenchmarkName(BankPath::Scalar) + args);
            out << Pad(std::to_string(bands), 7) << Pad(std::to_string(block), 7);
            for (BankPath path : kBankPaths) {
                if (!BankPathSupported(path)) continue;
                const double seconds = Seconds(best, BankBenchmarkName(path) + args);
                if (seconds <= 0) {
                    out << Pad("-", path == BankPath::Scalar ? 9 : 16);
                    continue;
                }
                // One iteration handles a block of samples in every band: 8 bands by 150 samples
                // in 1 microsecond is 1200 band-samples, or 1.200 G/s.
                out << Pad(Format("%.3f", double(bands) * block / seconds / 1e9), 9);
                // Scalar time over this path's time, so above 1 means faster than scalar.
                if (path != BankPath::Scalar)
                    out << Pad(scalar > 0 ? Format("%.2fx", scalar / seconds) : "-", 7);
            }
            out << "\n";
        }
    }
}

void PrintFrames(const Results& best, std::ostream& out) {
    out << "\nWhole frame of " << kHops[0] << " samples (read, dither, bank, levels), microseconds of the host thread's CPU\n"
        << "  fake: ComputeFrame through the fake capture backend\n"
        << "  pulse: HlvGetSpect2 through the shared library and the PulseAudio backend, capturing a tone\n"
        << "         from a private server, drained 40 times a second (each drain's last call, which\n"
        << "         finds no frame, included)\n";
    out << "  bands     fake    pulse\n";
    for (int bands : kFrameBands) {
        const double fake = Seconds(best, kFrameBenchmark + Args("bands", bands, "hop", kHops[0]));
        // This counter is already in microseconds, while the fake time is in seconds and is
        // multiplied by 1e6 below. Band counts with no pulse run show "-" in this column.
        const auto pulse = Counter(best, PulseFrameName(bands), kFrameMicroseconds);
        out << Pad(std::to_string(bands), 7) << Pad(fake > 0 ? Format("%.2f", fake * 1e6) : "-", 9)
            << Pad(pulse.first > 0 ? Format("%.2f", pulse.first) : "-", 9) << "\n";
    }
    out << "\nThe capture thread (the PulseAudio client library's thread, which fills the ring), during\n"
           "the pulse runs: ms of CPU per second of audio, least and median over the repetitions\n";
    out << "  bands    least   median\n";
    for (int bands : kPulseBands) {
        const auto capture = Counter(best, PulseFrameName(bands), kCaptureMsPerSecond);
        // Zero is accepted as a reading here; only the negative marker for an absent run becomes
        // "-".
        out << Pad(std::to_string(bands), 7) << Pad(capture.first >= 0 ? Format("%.2f", capture.first) : "-", 9)
            << Pad(capture.second >= 0 ? Format("%.2f", capture.second) : "-", 9) << "\n";
    }
}

void PrintThreads(const Results& best, std::ostream& out) {
    out << "\nAnalyzers of " << kThreadBands << " bands on as many threads, each drained every 25 ms through the\n"
           "shared library and the PulseAudio backend: microseconds of a host thread's CPU per frame (the\n"
           "mean over the threads, least over the repetitions), and the ratio to one analyzer\n";
    out << "  analyzers    rand()    ratio   own dither    ratio\n";
    // Takes the first of the pair, the least over the repetitions.
    const auto at = [&](int analyzers, bool own) { return Counter(best, PulseThreadsName(analyzers, own), kFrameMicroseconds).first; };
    for (int analyzers : kThreadAnalyzers) {
        out << Pad(std::to_string(analyzers), 11);
        for (bool own : {false, true}) {
            // The base of the ratio is the single analyzer with the same dither source, so each
            // dither column is compared with itself and its first row reads 1.00x.
            const double us = at(analyzers, own), one = at(1, own);
            out << Pad(us > 0 ? Format("%.2f", us) : "-", own ? 13 : 10)
                << Pad(us > 0 && one > 0 ? Format("%.2fx", us / one) : "-", 9);
        }
        out << "\n";
    }
}

void PrintAlternatives(const Results& best, std::ostream& out) {
    out << "\nCPU time per second of analysed audio at " << int(kRate)
        << " Hz (ms), one update per hop; ratio = theirs / ours\n";
    out << "  bands  hop     ours  FFT (FFTW)   aubio   FFT/ours  aubio/ours\n";
    const auto perSecond = [&best](const char* name, int bands, int hop) {
        const double seconds = Seconds(best, name + Args("bands", bands, "hop", hop));
        // Takes an iteration as one update and multiplies by the updates in a second of audio. At
        // hop 150 there are 44100 / 150 = 294 of them, so 10 microseconds each make 2.94 ms. The
        // -1 for an absent run passes through unscaled.
        return seconds > 0 ? seconds * kRate / hop : -1.0;
    };
    const auto ms = [](double s, size_t width) { return Pad(s > 0 ? Format("%.3f", s * 1e3) : "-", width); };
    const auto ratio = [](double theirs, double ours, size_t width) {
        // Both times must be present, otherwise a marker value would enter the division. Above 1
        // means the other analyzer costs more.
        return Pad(theirs > 0 && ours > 0 ? Format("%.2fx", theirs / ours) : "-", width);
    };
    for (int bands : kFrameBands) {
        for (int hop : kHops) {
            const double ours = perSecond(kFrameBenchmark, bands, hop);
            const double fft = perSecond(kFftBenchmark, bands, hop);
            const double aubio = perSecond(kAubioBenchmark, bands, hop);
            out << Pad(std::to_string(bands), 7) << Pad(std::to_string(hop), 5) << ms(ours, 9) << ms(fft, 12)
                << ms(aubio, 8) << ratio(fft, ours, 11) << ratio(aubio, ours, 12) << "\n";
        }
    }
    out << "  ours: the whole frame through the fake backend; the bank runs at every sample whatever the\n"
           "  hop, so its cost grows with the band count, an FFT analyzer's with the update rate. aubio's\n"
           "  phase vocoder also computes every bin's phase, which a band analyzer does not need.\n";
}

}  // namespace

// Gives for example "pulse_frame/bands:8/iterations:1". The last part is what Google Benchmark
// appends when the iteration count is fixed, so it must change with the registration.
std::string PulseFrameName(int bands) {
    return std::string(kPulseFrameBenchmark) + "/bands:" + std::to_string(bands) + "/iterations:1";
}

// As for the frame name, with "/real_time" appended for a benchmark timed by the wall clock:
// "pulse_threads/analyzers:4/own_dither:1/iterations:1/real_time".
std::string PulseThreadsName(int analyzers, bool ownDither) {
    return std::string(kPulseThreadsBenchmark) + "/analyzers:" + std::to_string(analyzers) +
           "/own_dither:" + (ownDither ? "1" : "0") + "/iterations:1/real_time";
}

// Only the stem of the name; the caller adds the band and block arguments.
std::string BankBenchmarkName(BankPath path) {
    return std::string("bank/") + BankPathName(path);
}

void PrintSummary(const Results& results, int repetitions, std::ostream& out, const std::string& picturePath) {
    out << "Machine: " << CpuModel() << ", " << std::thread::hardware_concurrency()
        << " logical processors; the bank's chosen path: " << BankPathName(BestBankPath()) << "\n";
    // The repetition count is only printed here; the best values are picked from whatever the
    // results hold.
    out << "Each figure is the best of " << repetitions << " repetitions, CPU time, one thread, unless it says otherwise.\n\n";
    PrintBank(results, out);
    PrintFrames(results, out);
    PrintThreads(results, out);
    PrintAlternatives(results, out);
    // Unlike the tables above, this one does not read the results: it makes its measurements
    // during the call, so its output comes after a delay.
    PrintResponse(out, picturePath);
}

}  // namespace halvane::bench
