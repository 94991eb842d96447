// halvane-capture-probe: lists the capture devices the way the library sees them and
// captures from one, printing the level and the dominant frequency.
//
//   halvane-capture-probe [--list] [--device INDEX|DESCRIPTION] [--seconds S] [--rate HZ]
//
// Without --device it captures from the default device. Exit status 0 when the
// capture delivered the whole span, 1 when it did not, 2 on bad arguments.
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/DSCapture.h"

namespace {

// Parses the arguments into Options, lists the devices, then turns the wanted device into an index
// and captures from it in short blocks until the span is full or a deadline passes. The capture is
// stopped before the samples are measured. Their RMS gives the level, and a windowed Fourier
// transform of the latest samples gives the dominant frequency.
struct Options {
    bool listOnly = false;
    std::string device;  // empty: the default device
    double seconds = 2.0;
    int32_t rate = 44100;
};

// False on an unknown argument, an out-of-range number or an option whose value is missing: a
// trailing `--rate` fails hasValue and ends in the last branch.
bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--list") {
            options.listOnly = true;
        } else if (arg == "--device" && hasValue) {
            options.device = argv[++i];
        } else if (arg == "--seconds" && hasValue) {
            options.seconds = std::atof(argv[++i]);
            // Written as a negated range so that NaN, which atof can return, is refused too; text
            // that is no number gives 0 and fails as well.
            if (!(options.seconds > 0.0 && options.seconds <= 600.0)) return false;
        } else if (arg == "--rate" && hasValue) {
            options.rate = std::atoi(argv[++i]);
            if (options.rate < 1000 || options.rate > 384000) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The listed device of that index or description; -1 (the default device) for none,
// -2 when nothing matches.
int FindDevice(const halvane::DSCapture& capture, const std::string& wanted) {
    if (wanted.empty()) return -1;
    char* end = nullptr;
    const long index = std::strtol(wanted.c_str(), &end, 10);
    // Only text that is a number to its end counts as an index, so "2" is an index while "2nd
    // input" goes on to the description search. A device described by digits alone can be chosen
    // only by its index.
    if (*end == '\0') return index >= 0 && index < capture.deviceCount ? static_cast<int>(index) : -2;
    for (int i = 0; i < capture.deviceCount; ++i)
        if (capture.deviceNames[i] && wanted == capture.deviceNames[i]) return i;
    return -2;
}

// In-place radix-2 transform; the size is a power of two.
void Transform(std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    // Puts the samples in bit-reversed order, which the in-place butterflies need. j is i with its
    // bits reversed, stepped by a carry that runs from the top bit down: for n = 8, i = 1, 2, 3
    // gives j = 4, 2, 6. Swapping only when i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    const double pi = 3.14159265358979323846;
    // Each pass joins neighbouring transforms of length / 2 into one of length, w being the
    // twiddle factor for bin k.
    for (size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * pi / static_cast<double>(length));
        for (size_t start = 0; start < n; start += length) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> a = x[start + k];
                const std::complex<double> b = x[start + k + length / 2] * w;
                x[start + k] = a + b;
                x[start + k + length / 2] = a - b;
                w *= step;
            }
        }
    }
}

// The strongest frequency of the last power-of-two span of the samples, refined
// between bins by a parabola through the log magnitudes.
double DominantFrequency(const std::vector<int16_t>& samples, int32_t rate) {
    size_t n = 1;
    while (2 * n <= samples.size() && n < (1u << 16)) n *= 2;
    // Too few samples for a useful spectrum; this also covers an empty capture, where n stays 1
    // and the subtraction below would wrap.
    if (n < 64) return 0.0;
    const double pi = 3.14159265358979323846;
    std::vector<std::complex<double>> x(n);
    const size_t first = samples.size() - n;
    // The Hann window fades both ends of the span, so a tone that does not fit it in whole cycles
    // leaks less into distant bins.
    for (size_t i = 0; i < n; ++i)
        x[i] = samples[first + i] * (0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(n)));
    Transform(x);
    // Skips bin 0, the constant offset, and stops before n / 2, so both neighbours of the peak
    // exist.
    size_t peak = 1;
    for (size_t k = 2; k < n / 2; ++k)
        if (std::abs(x[k]) > std::abs(x[peak])) peak = k;
    double offset = 0.0;
    // The small addend keeps the logarithm finite for an empty bin.
    const double a = std::log(std::abs(x[peak - 1]) + 1e-12);
    const double b = std::log(std::abs(x[peak]) + 1e-12);
    const double c = std::log(std::abs(x[peak + 1]) + 1e-12);
    // The vertex of the parabola, taken only when it opens downwards. With a = 1, b = 2, c = 1.5
    // the offset is 0.5 * -0.5 / -1.5, about 0.17 of a bin towards the larger neighbour.
    if (a - 2.0 * b + c < 0.0) offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (static_cast<double>(peak) + offset) * rate / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--list] [--device INDEX|DESCRIPTION] [--seconds S] [--rate HZ]\n", argv[0]);
        return 2;
    }

    halvane::DSCapture capture;
    std::printf("%d capture device%s\n", capture.deviceCount, capture.deviceCount == 1 ? "" : "s");
    for (int i = 0; i < capture.deviceCount; ++i)
        std::printf("  %2d  %s  [%s]\n", i, capture.deviceNames[i] ? capture.deviceNames[i] : "",
                    capture.deviceModules[i] ? capture.deviceModules[i] : "");
    if (options.listOnly) return 0;

    const int index = FindDevice(capture, options.device);
    if (index == -2) {
        std::fprintf(stderr, "no device %s\n", options.device.c_str());
        return 2;
    }
    const char* name = index >= 0 ? capture.deviceNames[index] : "the default device";
    std::printf("capturing %.1f s from %s at %d Hz\n", options.seconds, name, options.rate);
    // Shows the line before the wait for audio, even when the output is a pipe.
    std::fflush(stdout);
    if (!capture.Start(index, 2u * static_cast<uint32_t>(options.rate), options.rate)) {
        std::printf("capture did not start\n");
        return 1;
    }

    // Reads as a host's loop would: 10 ms blocks, whenever they are there.
    const size_t wanted = static_cast<size_t>(options.seconds * options.rate);
    // 441 samples at 44100 Hz, so each Read asks for 882 bytes.
    const size_t block = static_cast<size_t>(options.rate / 100);
    std::vector<int16_t> samples;
    // Whole blocks are appended, so the last one can run past wanted by less than a block.
    samples.reserve(wanted + block);
    std::vector<int16_t> chunk(block);
    using Clock = std::chrono::steady_clock;
    // Two seconds beyond the span, so a device that delivers nothing cannot hang the loop.
    const auto deadline = Clock::now() + std::chrono::duration<double>(options.seconds + 2.0);
    while (samples.size() < wanted && Clock::now() < deadline) {
        if (capture.Read(chunk.data(), static_cast<uint32_t>(2 * block)))
            samples.insert(samples.end(), chunk.begin(), chunk.end());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    capture.Stop();

    double sum = 0.0;
    for (const int16_t s : samples) sum += static_cast<double>(s) * s;
    const double rms = samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
    const double seconds = static_cast<double>(samples.size()) / options.rate;
    // Zero covers both silence and no samples at all, and keeps log10 away from 0. A full-scale
    // sine has an RMS of about 23170 and prints as -3.0 dBFS.
    if (rms > 0.0)
        std::printf("%.2f s captured, rms %.1f dBFS, dominant %.1f Hz\n", seconds, 20.0 * std::log10(rms / 32768.0),
                    DominantFrequency(samples, options.rate));
    else
        std::printf("%.2f s captured, silent\n", seconds);
    return samples.size() >= wanted ? 0 : 1;
}
