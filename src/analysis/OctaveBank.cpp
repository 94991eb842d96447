#include "analysis/OctaveBank.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <new>

#include "analysis/WidthDesign.h"

namespace halvane {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The product is meant, not the literal: 0.1 * 0.1 rounds to 0.010000000000000002,
// and the 0 Hz design relies on that value to make its discriminant exactly zero.
const double kResonatorK = 0.1 * 0.1;
constexpr double kInvOneNinetyEight = 0.5050505050505051;  // 1 / 1.98
constexpr double kFallbackRadius = 0.99;
constexpr double kLowpassBase = 0.03;
constexpr size_t kMaxBands =
    static_cast<size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(BandFilter);

constexpr double kFullScale = 32767.0;

// The steady power a sine of amplitude 32767 at the band's centre leaves in `power`,
// from the recurrences of RunBandScalar with the design's own coefficients: the
// blocker x - L with L = (1 - C) x + C L', the sum over `decimation` samples, each
// stage's gain times (1 - zeroCoef z^-2) over 1 - a1 z^-1 - a2 z^-2, then the
// smoother's mean of y^2, which is |H|^2 A^2 / 2 times its gain at 0 Hz.
double FullScalePower(const BandFilter& b) {
    const double theta = 2.0 * kPi * (b.normFrequency / b.decimation);
    const std::complex<double> z1 = std::polar(1.0, -theta);
    const double c = b.lowpassCoef;
    // At 0 Hz the blocker's pole and zero meet: C is 1 there, its low-pass never moves
    // and the whole input passes.
    const std::complex<double> blocker =
        c == 1.0 ? std::complex<double>(1.0) : c * (1.0 - z1) / (1.0 - c * z1);
    std::complex<double> sum = 0.0;
    std::complex<double> delay = 1.0;
    for (int32_t k = 0; k < b.decimation; ++k) {
        sum += delay;
        delay *= z1;
    }
    // The resonators step once per `decimation` input samples.
    const std::complex<double> zd = std::polar(1.0, -theta * b.decimation);
    std::complex<double> stage = 1.0 / (1.0 - b.a1 * zd - b.a2 * zd * zd);
    if (b.zeroCoef != 0.0) stage *= 1.0 - b.zeroCoef * zd * zd;
    const std::complex<double> h = blocker * sum * b.inputGain * stage * b.stageGain * stage * b.stageGain * stage;
    const double amplitude = kFullScale * std::abs(h);
    return amplitude * amplitude * 0.5 * (kPowerNew / (1.0 - kPowerKeep));
}

}  // namespace

OctaveBank::~OctaveBank() { Clear(); }

void OctaveBank::Clear() {
    lanes.Release();
    delete[] bands;
    bands = nullptr;
    count = 0;
}

void OctaveBank::Init(const double* frequencies, double sampleRate, int bandCount, const double* widths) {
    Clear();
    if (bandCount <= 0) return;
    // An array too large for the address space is a failed allocation as well: the
    // array new-expression would throw for it, nothrow or not (32-bit builds reach it).
    if (static_cast<size_t>(bandCount) > kMaxBands) return;

    bands = new (std::nothrow) BandFilter[bandCount];
    if (!bands) return;
    count = bandCount;
    // Without this memory the bank runs on the reference loop alone, to the same bits.
    lanes.Reserve(bandCount);

    const double inv = 1.0 / sampleRate;
    for (int i = 0; i < count; ++i) {
        BandFilter& b = bands[i];
        const double ratio = frequencies[i] * inv;
        const double w = ratio <= 0.5 ? ratio : 0.5;
        b.frequency = frequencies[i];
        b.decimation = 1;
        b.normFrequency = w * b.decimation;
        b.width = widths ? DesignedWidth(w, widths[i]) : 0.0;
        DesignBand(i);
    }
}

double OctaveBank::DesignedWidth(double normFrequency, double width) {
    if (!(width > 0.0) || !(normFrequency > 0.0)) return 0.0;
    const double widest = 2.0 * std::log2(kHighestEdge / normFrequency);
    if (width > widest) width = widest;
    return width >= kMinWidth ? width : 0.0;
}

bool OctaveBank::DesignWidthBand(BandFilter& b) {
    // Init sets decimation 1: the blocker and the stages step at one rate.
    const double omega = 2.0 * kPi * b.normFrequency;
    const double c = std::pow(kLowpassBase, b.normFrequency);
    StagePoles poles;
    if (!SolveStagePoles(omega, b.width, c, poles)) return false;
    const double r = poles.radius;
    b.a1 = 2.0 * r * poles.cosAngle;
    b.a2 = -(r * r);
    b.zeroCoef = poles.zeroCoef;
    // Each stage's gain at the centre is 1, as the narrow design's peak gain is.
    b.stageGain = 1.0 / StageGain(poles, omega);
    b.inputGain = b.stageGain / b.decimation / std::sqrt(32768.0);
    b.lowpassCoef = c;
    return true;
}

void OctaveBank::DesignBand(int index) {
    BandFilter& b = bands[index];
    b.zeroCoef = 0.0;
    // A width the structure cannot give (none is known in the served range) is
    // narrowed until it can, as the edge near half the rate narrows a band.
    while (b.width > 0.0 && !DesignWidthBand(b)) {
        b.width *= 0.9;
        if (b.width < kMinWidth) b.width = 0.0;
    }
    if (b.width == 0.0) DesignNarrowBand(b);

    b.accum = 0.0;
    b.accumCount = 0;
    b.lowpassState = 0.0;
    b.stage1Out = b.stage1Prev1 = b.stage1Prev2 = 0.0;
    b.stage2Out = b.stage2Prev1 = b.stage2Prev2 = 0.0;
    b.stage3Out = b.stage3Prev1 = b.stage3Prev2 = 0.0;
    b.power = 0.0;
    b.input1Prev1 = b.input1Prev2 = 0.0;
    b.fullScaleDb = 10.0 * std::log10(FullScalePower(b));
}

void OctaveBank::DesignNarrowBand(BandFilter& b) {
    const double w = b.normFrequency;
    const double k = kResonatorK;

    const double c1 = std::cos(2.0 * kPi * w);
    const double c2 = std::cos(4.0 * kPi * w);
    const double g = -4.0 * c1 * (c1 - k);
    const double constant = 2.0 * (c2 - k) + 1.98 * c2;
    const double d = g * g - 3.96 * constant;
    const double m = std::sqrt(d);
    // o = r + 1/r for the pole radius r that gives the stage its bandwidth.
    const double o = (m - g) * kInvOneNinetyEight;

    // The negated test also catches a NaN from a discriminant that rounding pushed
    // below zero, which happens only for w very close to 0.
    double r = kFallbackRadius;
    if (o > 2.0) r = (o - std::sqrt(o * o - 4.0)) * 0.5;

    b.stageGain = std::sqrt((1.0 + r * r - 2.0 * r * c2) * (1.0 + r * r - 2.0 * r));
    b.inputGain = b.stageGain / b.decimation / std::sqrt(32768.0);
    b.a1 = 2.0 * r * c1;
    b.a2 = -(r * r);
    b.lowpassCoef = std::pow(kLowpassBase, w);
}

const BandFilter* OctaveBank::Bands() const {
    lanes.WriteBack(bands);
    return bands;
}

BandFilter* OctaveBank::EditBands() {
    lanes.Retire(bands);
    return bands;
}

void OctaveBank::Process(const int16_t* samples, int sampleCount, double* powers) {
    Process(samples, sampleCount, powers, ChosenBankPath());
}

void OctaveBank::Process(const int16_t* samples, int sampleCount, double* powers, BankPath path) {
    RunBands(path, lanes, bands, count, samples, sampleCount, powers);
}

}  // namespace halvane
