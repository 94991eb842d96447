#include "BenchResponse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "BenchSignals.h"
#include "FftBandAnalyzer.h"
#include "ResponsePicture.h"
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
    std::vector<double> rise;                          // power / steady power from the tone's first sample
};

// The kinds of band measured: the bank's, by the width it is given (0: the narrow
// design), and the FFT analyzer's, whose bands sum the bins between neighbouring
// centres (an octave wide for most of kCentres).
struct Kind {
    const char* name;
    double width;
    const char* colour;
};
const Kind kBankKinds[] = {{"narrow", 0.0, "#1f77b4"}, {"third", 1.0 / 3.0, "#2ca02c"}, {"octave", 1.0, "#d62728"}};
const char kFftColour[] = "#7f7f7f";

// The rise kept for the picture: this long after the tone starts.
constexpr double kRiseSeconds = 0.3;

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
    const auto rise = std::min(static_cast<size_t>(kRiseSeconds * kRate), stop - start);
    for (size_t i = 0; i < rise; ++i) r.rise.push_back(power[start + i] / steady);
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
        bank.Process(&samples[i], 1, all.data(), BestBankPath());
        power[i] = all[band];
    }
    return power;
}

// Steady power of one band of `width` at `centre` for each tone of `hz`.
std::vector<double> SteadyPowers(double centre, double width, const std::vector<double>& hz) {
    std::vector<double> steady;
    const auto settle = static_cast<size_t>(0.75 * kRate), measured = static_cast<size_t>(0.25 * kRate);
    for (double f : hz) {
        OctaveBank one;
        one.Init(&centre, kRate, 1, &width);
        const auto samples = Tone(f, 0, settle + measured, 0);
        double p = 0.0;
        one.Process(samples.data(), static_cast<int>(settle), &p, BestBankPath());
        double sum = 0.0;
        const int step = 64;
        int blocks = 0;
        for (size_t i = settle; i + step <= samples.size(); i += step, ++blocks) {
            one.Process(&samples[i], step, &p, BestBankPath());
            sum += p;
        }
        steady.push_back(sum / blocks);
    }
    return steady;
}

Response BankResponse(size_t band, double width) {
    Response r;
    const auto lead = static_cast<size_t>(kLeadSeconds * kRate), tone = static_cast<size_t>(kToneSeconds * kRate);
    const auto tail = static_cast<size_t>(kTailSeconds * kRate);
    OctaveBank bank;
    const std::vector<double> widths(kCentres.size(), width);
    bank.Init(kCentres.data(), kRate, static_cast<int>(kCentres.size()), widths.data());
    const auto power = BankPower(bank, Tone(kCentres[band], lead, tone, tail), band);
    Times(power, lead, lead + tone, lead + tone - static_cast<size_t>(kSteadySeconds * kRate), r);
    const auto hz = Grid(kCentres[band], 96, 1);
    r.width = Width(hz, SteadyPowers(kCentres[band], width, hz));
    return r;
}

// The FFT analyzer's band `band` for each tone of `hz`, one window of the tone alone.
std::vector<double> FftPowers(size_t band, const std::vector<double>& hz) {
    FftBandAnalyzer fft(kCentres, kRate, 1);
    std::vector<double> all(kCentres.size()), response;
    for (double f : hz) {
        const auto t = Tone(f, 0, kWindow, 0);
        std::vector<double> s(t.begin(), t.end());
        for (double& v : s) v /= 32768.0;
        fft.Analyze(s.data(), all.data());
        response.push_back(all[band]);
    }
    return response;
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
    // Once the window is full of the tone it reads the steady power.
    for (size_t i = lead + kWindow; i < lead + tone; ++i) power[i] = steady;
    Times(power, lead, lead + tone, steadyFrom, r);
    r.width = Width(Grid(kCentres[band], 48, 2), FftPowers(band, Grid(kCentres[band], 48, 2)));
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

size_t BandOf(double centre) {
    for (size_t b = 0; b < kCentres.size(); ++b)
        if (kCentres[b] == centre) return b;
    return 0;
}

std::string KindLabel(size_t kind, size_t kinds) {
    if (kind + 1 == kinds) return "FFT 2048 (octave of bins)";
    if (kind == 0) return "narrow (0.074 octave)";
    return std::string(kBankKinds[kind].name) + (kind == 1 ? "-octave band" : " band");
}

// dB of each power against the one at `reference`.
std::vector<double> Db(const std::vector<double>& powers, double reference) {
    std::vector<double> db;
    for (double p : powers) db.push_back(10.0 * std::log10(p / reference));
    return db;
}

// The rise after a tone starts at `centre`, for every kind of band. A band's power
// swings at twice the tone's frequency, which at low centres would hide the rise: the
// curves are the mean over the last cycle of the tone (the silence before it counting
// as 0), the same for every kind.
Panel RisePanel(double centre, double milliseconds, const std::vector<std::vector<Response>>& all) {
    Panel p{"rise after a " + std::to_string(static_cast<int>(centre)) + " Hz tone starts",
            "ms after the tone starts", "power over the last cycle / steady", 0, milliseconds, 0, 1.2, false, {},
            {0, 0.5, 0.9, 1}, {}};
    for (double t = 0; t <= milliseconds; t += milliseconds / 5) p.xTicks.push_back(t);
    const size_t band = BandOf(centre);
    const auto cycle = static_cast<size_t>(std::lround(kRate / centre));
    for (size_t k = 0; k < all.size(); ++k) {
        Curve c{KindLabel(k, all.size()), k + 1 == all.size() ? kFftColour : kBankKinds[k].colour, {}, {}};
        const auto& rise = all[k][band].rise;
        double sum = 0.0;
        for (size_t i = 0; i < rise.size(); ++i) {
            sum += rise[i];
            if (i >= cycle) sum -= rise[i - cycle];
            if (i % 4 != 0) continue;
            c.x.push_back(1e3 * static_cast<double>(i + 1) / kRate);
            c.y.push_back(sum / static_cast<double>(cycle));
        }
        p.curves.push_back(c);
    }
    return p;
}

// Each kind of band's steady response over frequency, centred at `centre`.
Panel FrequencyPanel(double centre) {
    Panel p{"response of a band at " + std::to_string(static_cast<int>(centre)) + " Hz",
            "tone (Hz)", "dB against the centre", centre / 8, centre * 8, -60, 3, true,
            {}, {-60, -50, -40, -30, -20, -10, 0}, {}};
    for (double f = centre / 8; f <= centre * 8 * 1.0001; f *= 2) p.xTicks.push_back(f);
    const auto hz = Grid(centre, 24, 3);
    const size_t kinds = std::size(kBankKinds) + 1;
    for (size_t k = 0; k + 1 < kinds; ++k) {
        const Kind& kind = kBankKinds[k];
        const double at = SteadyPowers(centre, kind.width, {centre})[0];
        p.curves.push_back({KindLabel(k, kinds), kind.colour, hz, Db(SteadyPowers(centre, kind.width, hz), at)});
    }
    const double at = FftPowers(BandOf(centre), {centre})[0];
    p.curves.push_back({KindLabel(kinds - 1, kinds), kFftColour, hz, Db(FftPowers(BandOf(centre), hz), at)});
    return p;
}

}  // namespace

void PrintResponse(std::ostream& out, const std::string& picturePath) {
    // all[k][b]: kind k's response at band b; the FFT analyzer's last.
    std::vector<std::vector<Response>> all;
    for (const Kind& kind : kBankKinds) {
        all.emplace_back();
        for (size_t b = 0; b < kCentres.size(); ++b) all.back().push_back(BankResponse(b, kind.width));
    }
    all.emplace_back();
    for (size_t b = 0; b < kCentres.size(); ++b) all.back().push_back(FftResponse(b));

    out << "\nResponse to a tone at each band's centre, which starts and stops (ms): the bank's narrow\n"
           "bands (0.074 octave), third-octave and octave bands (HlvStartEx widths), and a 2048-point Hann\n"
           "FFT analyzer whose bands sum the bins between neighbouring centres; all at every sample (at\n"
           "one update per hop of 150 a host sees either up to 3.4 ms later)\n";
    const auto row = [&](const char* what, double Response::*field) {
        out << "  " << what << "\n  band (Hz)    narrow   third  octave     FFT\n";
        for (size_t b = 0; b < kCentres.size(); ++b) {
            char name[16];
            std::snprintf(name, sizeof name, "%9.0f", kCentres[b]);
            out << "  " << name << " ";
            for (const auto& kind : all) out << " " << Ms(kind[b].*field);
            out << "\n";
        }
    };
    row("onset to 50 % of the steady power", &Response::onset50);
    row("onset to 90 %", &Response::onset90);
    row("release to -10 dB", &Response::release);
    out << "  width between the -3 dB points (Hz)\n  band (Hz)     narrow    third   octave      FFT\n";
    for (size_t b = 0; b < kCentres.size(); ++b) {
        char name[16];
        std::snprintf(name, sizeof name, "%9.0f", kCentres[b]);
        out << "  " << name << " ";
        for (const auto& kind : all) out << " " << Hz(kind[b].width);
        out << "\n";
    }

    if (picturePath.empty()) return;
    const std::vector<Panel> panels = {FrequencyPanel(1000), RisePanel(63, 250, all), RisePanel(1000, 60, all)};
    if (WritePicture(picturePath, "Narrow, third-octave and octave bands against a 2048-point FFT analyzer, 44100 Hz",
                     panels))
        out << "  (drawn: " << picturePath << ")\n";
    else
        out << "  (could not write " << picturePath << ")\n";
}

}  // namespace halvane::bench
