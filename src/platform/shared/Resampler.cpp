#include "platform/shared/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace halvane::platform {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Kaiser window half-width in samples at the lower rate, cutoff in cycles per sample at
// the lower rate, and shape: the transition from 0.45 to 0.5 (0.9 of Nyquist up to
// Nyquist) with about 95 dB of stopband attenuation.
constexpr double kHalfWidth = 64.0;
constexpr double kCutoff = 0.475;
constexpr double kBeta = 9.5;
// A table of every phase when it stays below this many coefficients; beyond it, fewer
// phases and linear interpolation between them, fine enough that the interpolation
// error stays below the stopband.
constexpr size_t kMaxExactCoefficients = size_t{1} << 21;
constexpr double kPhasesPerLowerSample = 2048.0;
// Input taken in at a time.
constexpr size_t kChunk = 4096;

uint32_t Gcd(uint32_t a, uint32_t b) {
    while (b) {
        const uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

double BesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double quarter = x * x / 4.0;
    for (int k = 1; k < 60; ++k) {
        term *= quarter / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// The low-pass kernel at `t` samples of the lower rate from its centre.
double Kernel(double t) {
    if (std::fabs(t) >= kHalfWidth) return 0.0;
    const double x = 2.0 * kCutoff * t;
    const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    const double r = t / kHalfWidth;
    return 2.0 * kCutoff * sinc * BesselI0(kBeta * std::sqrt(1.0 - r * r)) / BesselI0(kBeta);
}

// NaN has no sample value: it is silence. Everything else is clipped before the
// conversion, so that no value outside int16_t's range (an infinity among them) is
// ever converted.
int16_t ToSample(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::nearbyint(v);
    if (r >= 32767.0) return 32767;
    if (r <= -32768.0) return -32768;
    return static_cast<int16_t>(r);
}

// An input sample as the filter takes it: NaN as silence and an infinity as full scale
// of its sign, so that one bad sample neither silences nor saturates the whole filter
// length around it (an infinity would turn every sum it enters into NaN).
float ToInput(float v) {
    if (std::isnan(v)) return 0.0f;
    if (std::isinf(v)) return v > 0.0f ? 32768.0f : -32768.0f;
    return v;
}

}  // namespace

bool Resampler::Init(uint32_t inputRate, uint32_t outputRate) {
    if (inputRate == 0 || outputRate == 0) return false;
    const uint32_t g = Gcd(inputRate, outputRate);
    up_ = outputRate / g;
    down_ = inputRate / g;
    passThrough_ = inputRate == outputRate;
    base_ = 0;
    next_ = 0;
    phase_ = 0;
    filled_ = 0;
    if (passThrough_) {
        half_ = taps_ = 0;
        rows_ = 0;
        table_.clear();
        history_.clear();
        return true;
    }
    // The kernel is laid out in samples of the lower rate; `scale` maps input samples
    // onto them.
    const double scale = outputRate < inputRate ? static_cast<double>(outputRate) / inputRate : 1.0;
    half_ = static_cast<size_t>(std::ceil(kHalfWidth / scale));
    taps_ = 2 * half_;
    rows_ = up_;
    if (static_cast<size_t>(rows_ + 1) * taps_ > kMaxExactCoefficients)
        rows_ = std::min<uint32_t>(up_, static_cast<uint32_t>(std::ceil(kPhasesPerLowerSample * scale)) + 16);
    try {
        table_.assign(static_cast<size_t>(rows_ + 1) * taps_, 0.0f);
        history_.assign(taps_ + kChunk, 0.0f);
        // Row r is the filter for an output r / rows_ of an input sample past input
        // sample `next_`, tap j reading input sample next_ - half_ + 1 + j. Each row
        // sums to 1, so a constant passes unchanged whatever the phase.
        std::vector<double> values(taps_);
        for (uint32_t r = 0; r <= rows_; ++r) {
            const double fraction = static_cast<double>(r) / rows_;
            double sum = 0.0;
            for (size_t j = 0; j < taps_; ++j) {
                const double d = fraction + static_cast<double>(half_) - 1.0 - static_cast<double>(j);
                values[j] = scale * Kernel(scale * d);
                sum += values[j];
            }
            float* row = &table_[static_cast<size_t>(r) * taps_];
            for (size_t j = 0; j < taps_; ++j) row[j] = static_cast<float>(values[j] / sum);
        }
    } catch (const std::exception&) {
        table_.clear();
        history_.clear();
        return false;
    }
    // Silence before the first sample: the first output lies at input sample 0.
    filled_ = half_ - 1;
    base_ = -static_cast<int64_t>(half_ - 1);
    return true;
}

size_t Resampler::MaxOutput(size_t count) const {
    if (passThrough_) return count;
    return static_cast<size_t>((static_cast<uint64_t>(count) + taps_) * up_ / down_) + 2;
}

size_t Resampler::Process(const float* input, size_t count, int16_t* out) {
    if (passThrough_) {
        for (size_t i = 0; i < count; ++i) out[i] = ToSample(input[i]);
        return count;
    }
    if (table_.empty()) return 0;
    size_t written = 0;
    while (count > 0) {
        const size_t take = std::min(count, history_.size() - filled_);
        float* const into = history_.data() + filled_;
        for (size_t i = 0; i < take; ++i) into[i] = ToInput(input[i]);
        filled_ += take;
        input += take;
        count -= take;
        written += Run(out + written);
    }
    return written;
}

size_t Resampler::Run(int16_t* out) {
    const float* const history = history_.data();
    const float* const table = table_.data();
    const size_t taps = taps_;
    const uint64_t up = up_;
    const uint64_t down = down_;
    const uint64_t rows = rows_;
    const bool exact = rows_ == up_;
    const int64_t end = base_ + static_cast<int64_t>(filled_);
    const int64_t half = static_cast<int64_t>(half_);
    int64_t next = next_;
    uint64_t phase = phase_;
    size_t written = 0;
    // An output needs the inputs up to next + half.
    while (next + half < end) {
        const float* x = history + (next - half + 1 - base_);
        double acc = 0.0;
        if (exact) {
            const float* c = table + phase * taps;
            for (size_t j = 0; j < taps; ++j) acc += static_cast<double>(c[j]) * x[j];
        } else {
            const uint64_t scaled = phase * rows;
            const float* c0 = table + (scaled / up) * taps;
            const float* c1 = c0 + taps;
            const double t = static_cast<double>(scaled % up) / static_cast<double>(up);
            double acc0 = 0.0;
            double acc1 = 0.0;
            for (size_t j = 0; j < taps; ++j) {
                acc0 += static_cast<double>(c0[j]) * x[j];
                acc1 += static_cast<double>(c1[j]) * x[j];
            }
            acc = acc0 + t * (acc1 - acc0);
        }
        out[written++] = ToSample(acc);
        phase += down;
        next += static_cast<int64_t>(phase / up);
        phase %= up;
    }
    next_ = next;
    phase_ = phase;
    // Keeps what the next output still needs.
    const int64_t keepFrom = std::min(next - half + 1, end);
    const size_t drop = static_cast<size_t>(keepFrom - base_);
    if (drop > 0) {
        std::memmove(history_.data(), history_.data() + drop, (filled_ - drop) * sizeof(float));
        filled_ -= drop;
        base_ = keepFrom;
    }
    return written;
}

}  // namespace halvane::platform
