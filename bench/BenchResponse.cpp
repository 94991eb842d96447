#include "BenchResponse.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSignals.h"
#include "FftBandAnalyzer.h"
#include "analysis/BankPath.h"
#include "analysis/OctaveBank.h"

namespace halvane::bench {

namespace {

const std::vector<double> kCentres = {63, 125, 250, 500, 1000, 2000, 4000, 8000, 12000};
// The tone: half of full scale; it starts after kLead and lasts kTone.
constexpr double kAmplitude = 16384.0;
constexpr double kLeadSeconds = 0.1;
constexpr double kToneSeconds = 2.0;
constexpr double kTailSeconds = 1.5;
// The steady power is the mean over the tone's last kSteadySeconds.
constexpr double kSteadySeconds = 0.5;
// Release ends when the power falls below this share of the steady power (-10 dB).
constexpr double kReleaseShare = 0.1;

struct Response {
    double onset50 = -1, onset90 = -1, release = -1;  // seconds
    double width = -1;                                 // Hz between the -3 dB points
};

std::vector<int16_t> Tone(double hz, size_t lead, size_t length, size_t tail) {
    std::vector<int16_t> samples(lead + length + tail, 0);
    for (size_t i = 0; i < length; ++i)
        samples[lead + i] = static_cast<int16_t>(std::lround(kAmplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / kRate)));
    return samples;
}

// Times from a power curve sampled at every input sample: onset from the tone's
// first sample to the first sample at which the power reaches 50 % (90 %) of the
// steady power, release from the first silent sample to the first at which it falls
// below kReleaseShare of it.
void Times(const std::vector<double>& power, size_t start, size_t stop, size_t steadyFrom, Response& r) {
    double steady = 0.0;
    for (size_t i = steadyFrom; i < stop; ++i) steady += power[i];
    steady /= static_cast<double>(stop - steadyFrom);
    for (size_t i = start; i < stop; ++i) {
        if (r.onset50 < 0 && power[i] >= 0.5 * steady) r.onset50 = double(i + 1 - start) / kRate;
        if (power[i] >= 0.9 * steady) {
            r.onset90 = double(i + 1 - start) / kRate;
            break;
        }
    }
    for (size_t i = stop; i < power.size(); ++i) {
        if (power[i] < kReleaseShare * steady) {
            r.release = double(i + 1 - stop) / kRate;
            break;
        }
    }
}

// The width between the -3 dB points around the peak of a response sampled on a
// geometric frequency grid, interpolated in dB on log frequency.
double Width(const std::vector<double>& hz, const std::vector<double>& power) {
    size_t peak = 0;
    for (size_t i = 1; i < power.size(); ++i)
        if (power[i] > power[peak]) peak = i;
    const double half = 0.5 * power[peak];
    if (!(half > 0)) return -1;
    const auto edge = [&](size_t inside, size_t outside) {
        const double a = 10 * std::log10(power[inside] / half), b = 10 * std::log10(power[outside] / half);
        const double t = std::isfinite(b) ? a / (a - b) : 1.0;
        return std::exp(std::log(hz[inside]) + t * (std::log(hz[outside]) - std::log(hz[inside])));
    };
    size_t lo = peak, hi = peak;
    while (lo > 0 && power[lo - 1] >= half) --lo;
    while (hi + 1 < power.size() && power[hi + 1] >= half) ++hi;
    if (lo == 0 || hi + 1 == power.size()) return -1;  // the grid does not reach the edge
    return edge(hi, hi + 1) - edge(lo, lo - 1);
}

// A geometric grid of `perOctave` points `span` octaves either side of `centre`.
std::vector<double> Grid(double centre, int perOctave, int span) {
    std::vector<double> hz;
    for (int k = -span * perOctave; k <= span * perOctave; ++k) {
        const double f = centre * std::pow(2.0, double(k) / perOctave);
        if (f < 0.49 * kRate) hz.push_back(f);
    }
    return hz;
}

// The bank with every centre, one sample at a time, band `band`'s power after each.
std::vector<double> BankPower(OctaveBank& bank, const std::vector<int16_t>& samples, size_t band) {
    std::vector<double> all(kCentres.size()), power(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        ProcessBank(bank, &samples[i], 1, all.data(), BestBankPath());
        power[i] = all[band];
    }
    return power;
}

Response BankResponse(size_t band) {
    Response r;
    const auto lead = static_cast<size_t>(kLeadSeconds * kRate), tone = static_cast<size_t>(kToneSeconds * kRate);
    const auto tail = static_cast<size_t>(kTailSeconds * kRate);
    OctaveBank bank;
    bank.Init(kCentres.data(), kRate, static_cast<int>(kCentres.size()));
    const auto power = BankPower(bank, Tone(kCentres[band], lead, tone, tail), band);
    Times(power, lead, lead + tone, lead + tone - static_cast<size_t>(kSteadySeconds * kRate), r);

    // Steady power of the band alone for tones around its centre.
    const auto hz = Grid(kCentres[band], 96, 1);
    std::vector<double> steady;
    const auto settle = static_cast<size_t>(0.75 * kRate), measured = static_cast<size_t>(0.25 * kRate);
    for (double f : hz) {
        OctaveBank one;
        one.Init(&kCentres[band], kRate, 1);
        const auto samples = Tone(f, 0, settle + measured, 0);
        double p = 0.0;
        ProcessBank(one, samples.data(), static_cast<int>(settle), &p, BestBankPath());
        double sum = 0.0;
        const int step = 64;
        int blocks = 0;
        for (size_t i = settle; i + step <= samples.size(); i += step, ++blocks) {
            ProcessBank(one, &samples[i], step, &p, BestBankPath());
            sum += p;
        }
        steady.push_back(sum / blocks);
    }
    r.width = Width(hz, steady);
    return r;
}

Response FftResponse(size_t band) {
    Response r;
    // The window at every sample around the start and the stop; elsewhere it holds
    // silence or the tone alone.
    const auto lead = static_cast<size_t>(kWindow), tone = static_cast<size_t>(kToneSeconds * kRate);
    const auto tail = static_cast<size_t>(kWindow);
    const auto samples = Tone(kCentres[band], lead, tone, tail);
    std::vector<double> scaled(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) scaled[i] = samples[i] / 32768.0;
    FftBandAnalyzer fft(kCentres, kRate, 1);
    std::vector<double> all(kCentres.size());
    // power[i]: the window that ends with sample i; before the window is full, none.
    std::vector<double> power(samples.size(), 0.0);
    const auto at = [&](size_t i) {
        fft.Analyze(&scaled[i + 1 - kWindow], all.data());
        power[i] = all[band];
    };
    for (size_t i = lead; i < lead + kWindow; ++i) at(i);
    const size_t steadyFrom = lead + tone - static_cast<size_t>(kSteadySeconds * kRate);
    for (size_t i = steadyFrom; i < lead + tone; i += 37) at(i);
    for (size_t i = lead + tone; i < samples.size(); ++i) at(i);
    // Only the analysed windows count towards the steady mean.
    std::vector<double> steadyPower;
    for (size_t i = steadyFrom; i < lead + tone; i += 37) steadyPower.push_back(power[i]);
    double steady = 0.0;
    for (double p : steadyPower) steady += p;
    steady /= static_cast<double>(steadyPower.size());
    for (size_t i = steadyFrom; i < lead + tone; ++i) power[i] = steady;
    Times(power, lead, lead + tone, steadyFrom, r);

    const auto hz = Grid(kCentres[band], 48, 2);
    std::vector<double> response;
    for (double f : hz) {
        const auto t = Tone(f, 0, kWindow, 0);
        std::vector<double> s(t.begin(), t.end());
        for (double& v : s) v /= 32768.0;
        fft.Analyze(s.data(), all.data());
        response.push_back(all[band]);
    }
    r.width = Width(hz, response);
    return r;
}

std::string Ms(double seconds) {
    char text[32];
    if (seconds < 0) return "      -";
    std::snprintf(text, sizeof text, "%7.1f", seconds * 1e3);
    return text;
}

std::string Hz(double hz) {
    char text[32];
    if (hz < 0) return "       -";
    std::snprintf(text, sizeof text, "%8.0f", hz);
    return text;
}

}  // namespace

void PrintResponse(std::ostream& out) {
    out << "\nResponse to a tone at each band's centre, which starts and stops (ms), and each band's width\n"
           "between its -3 dB points (Hz); ours: the bank's power, FFT: a 2048-point Hann window, both\n"
           "at every sample (at one update per hop of 150 a host sees either up to 3.4 ms later)\n";
    out << "                  onset to 50 %      onset to 90 %     release to -10 dB     width at -3 dB\n";
    out << "  band (Hz)      ours     FFT       ours     FFT       ours     FFT         ours      FFT\n";
    for (size_t b = 0; b < kCentres.size(); ++b) {
        const Response ours = BankResponse(b), fft = FftResponse(b);
        char name[16];
        std::snprintf(name, sizeof name, "%9.0f", kCentres[b]);
        out << "  " << name << "  " << Ms(ours.onset50) << " " << Ms(fft.onset50) << "    " << Ms(ours.onset90)
            << " " << Ms(fft.onset90) << "    " << Ms(ours.release) << " " << Ms(fft.release) << "    "
            << Hz(ours.width) << " " << Hz(fft.width) << "\n";
    }
}

}  // namespace halvane::bench
