#include "BenchSummary.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "BenchSignals.h"

namespace halvane::bench {

namespace {

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Pad(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Best seconds per iteration of `name`, or a negative value when it did not run.
double Seconds(const BestTimes& best, const std::string& name) {
    const auto it = best.find(name);
    return it == best.end() ? -1.0 : it->second;
}

std::string Args(const char* first, int a, const char* second, int b) {
    return "/" + std::string(first) + ":" + std::to_string(a) + "/" + second + ":" + std::to_string(b);
}

std::string CpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon != std::string::npos) return line.substr(colon + 2);
    }
    return "unknown processor";
}

void PrintBank(const BestTimes& best, std::ostream& out) {
    out << "Band bank: band-samples per second (G/s), and the ratio to the scalar path\n";
    out << "  bands  block";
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
                out << Pad(Format("%.3f", double(bands) * block / seconds / 1e9), 9);
                if (path != BankPath::Scalar)
                    out << Pad(scalar > 0 ? Format("%.2fx", scalar / seconds) : "-", 7);
            }
            out << "\n";
        }
    }
}

void PrintFrames(const BestTimes& best, std::ostream& out) {
    out << "\nWhole frame: ComputeFrame through the fake capture backend (read, dither, bank, levels)\n";
    out << "  bands  samples  microseconds per frame\n";
    for (int bands : kFrameBands) {
        const double seconds = Seconds(best, kFrameBenchmark + Args("bands", bands, "hop", kHops[0]));
        out << Pad(std::to_string(bands), 7) << Pad(std::to_string(kHops[0]), 9)
            << Pad(seconds > 0 ? Format("%.2f", seconds * 1e6) : "-", 13) << "\n";
    }
}

void PrintAlternatives(const BestTimes& best, std::ostream& out) {
    out << "\nCPU time per second of analysed audio at " << int(kRate)
        << " Hz (ms), one update per hop; ratio = theirs / ours\n";
    out << "  bands  hop     ours  FFT (FFTW)   aubio   FFT/ours  aubio/ours\n";
    const auto perSecond = [&best](const char* name, int bands, int hop) {
        const double seconds = Seconds(best, name + Args("bands", bands, "hop", hop));
        return seconds > 0 ? seconds * kRate / hop : -1.0;
    };
    const auto ms = [](double s, size_t width) { return Pad(s > 0 ? Format("%.3f", s * 1e3) : "-", width); };
    const auto ratio = [](double theirs, double ours, size_t width) {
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
        const double ours = perSecond(kFrameBenchmark, bands, kHops[0]);
        out << "  " << bands << " bands, ours at hop " << kHops[0] << " against theirs at hop " << kHops[1]
            << ": FFT/ours " << ratio(perSecond(kFftBenchmark, bands, kHops[1]), ours, 0) << ", aubio/ours "
            << ratio(perSecond(kAubioBenchmark, bands, kHops[1]), ours, 0) << "\n";
    }
}

}  // namespace

std::string BankBenchmarkName(BankPath path) {
    return std::string("bank/") + BankPathName(path);
}

void PrintSummary(const BestTimes& best, int repetitions, std::ostream& out) {
    out << "Machine: " << CpuModel() << ", " << std::thread::hardware_concurrency()
        << " logical processors; the bank's chosen path: " << BankPathName(BestBankPath()) << "\n";
    out << "Each figure is the best of " << repetitions << " repetitions, CPU time, one thread.\n\n";
    PrintBank(best, out);
    PrintFrames(best, out);
    PrintAlternatives(best, out);
}

}  // namespace halvane::bench
