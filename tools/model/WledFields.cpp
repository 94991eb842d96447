#include "WledFields.h"

#include <cmath>

namespace tools {

namespace {

constexpr double kFloorDecibels = -200.0;
constexpr double kFullScale = 32767.0;
constexpr double kFastSeconds = 0.05;    // the gain's pull-down from above the upper setpoint
constexpr double kSlowSeconds = 0.6;     // its drift otherwise
constexpr double kSettleSeconds = 0.5;   // the first sound's, followed both ways
constexpr double kSmoothSeconds = 0.06;  // sampleSmth after sampleRaw
constexpr double kGridSeconds = 0.02;    // the grid's powers, over a low tone's own cycle
constexpr double kMaxVolume = 255.0;

double PowerOf(double decibels) {
    return decibels > kFloorDecibels ? std::pow(10.0, decibels / 10.0) : 0.0;
}
double DecibelsOf(double power) {
    const double decibels = power > 0 ? 10.0 * std::log10(power) : kFloorDecibels;
    return decibels > kFloorDecibels ? decibels : kFloorDecibels;
}
double Towards(double value, double target, double seconds, double timeConstant) {
    return value + (target - value) * (1.0 - std::exp(-seconds / timeConstant));
}

}  // namespace

void VolumeGain::Update(double peak, double seconds) {
    if (!(peak > 0)) return;
    const double level = 20.0 * std::log10(peak);
    if (heard_ == 0) {
        reference_ = level;
    } else {
        // While the sound is new (the bands still settling) the gain follows it both ways.
        const double upper = 20.0 * std::log10(kUpperSetpoint / kSetpoint);
        const bool fast = heard_ < kSettleSeconds || level > reference_ + upper;
        reference_ = Towards(reference_, level, seconds, fast ? kFastSeconds : kSlowSeconds);
    }
    heard_ += seconds;
    gain_ = kSetpoint / std::pow(10.0, reference_ / 20.0);
}

double PeakBetweenCentres(const std::vector<ExtraBand>& grid, const std::vector<double>& decibels,
                          int strongest) {
    const int count = static_cast<int>(grid.size());
    const double centre = grid[static_cast<std::size_t>(strongest)].hz;
    if (strongest <= 0 || strongest + 1 >= count) return centre;
    const double below = decibels[static_cast<std::size_t>(strongest - 1)];
    const double at = decibels[static_cast<std::size_t>(strongest)];
    const double above = decibels[static_cast<std::size_t>(strongest + 1)];
    const double curve = below - 2 * at + above;
    if (!(curve < 0)) return centre;
    double offset = 0.5 * (below - above) / curve;  // in steps of the grid
    offset = offset > 0.5 ? 0.5 : (offset < -0.5 ? -0.5 : offset);
    const double step = std::log2(grid[static_cast<std::size_t>(strongest + 1)].hz / centre);
    return centre * std::exp2(offset * step);
}

WledFields::WledFields(const SyncBands& plan, double gateDecibels)
    : plan_(plan),
      gate_(gateDecibels),
      gridPower_(plan.peakGrid.size(), 0.0),
      gridDecibels_(plan.peakGrid.size(), kFloorDecibels) {}

void WledFields::Frame(const double* decibels, double seconds) {
    double power = 0;
    for (const ExtraBand& band : plan_.broadband) power += PowerOf(decibels[band.index]);
    power_ += power;
    ++frames_;
    for (std::size_t i = 0; i < gridPower_.size(); ++i)
        gridPower_[i] =
            Towards(gridPower_[i], PowerOf(decibels[plan_.peakGrid[i].index]), seconds, kGridSeconds);
}

WledValues WledFields::Update(double seconds) {
    WledValues values;
    // The peak sample. The library gives band powers, not samples: each band's power in
    // dB relative to a full-scale sine's, so the power sum P of the broadband bands
    // (which together read any tone as one band centred on it does), averaged over the
    // update's frames (a low tone's power swings with its own cycle within a frame), is
    // the update's power relative to a full-scale sine, and 32767 x sqrt(P) the peak of a
    // sine of that power: the peak sample for a tone, and sqrt(2) times the RMS for any
    // sound.
    // An update with no frame of its own (audio late) repeats the last one's.
    if (frames_ > 0) {
        const double power = power_ / static_cast<double>(frames_);
        peak_ = DecibelsOf(power) >= gate_ ? kFullScale * std::sqrt(power) : 0.0;
    }
    power_ = 0;
    frames_ = 0;
    gain_.Update(peak_, seconds);
    const double gain = gain_.Gain();
    values.sampleRaw = std::fmin(peak_ * gain, kMaxVolume);
    smooth_ = Towards(smooth_, values.sampleRaw, seconds, kSmoothSeconds);
    if (smooth_ < 0.5 && values.sampleRaw == 0) smooth_ = 0;
    values.sampleSmth = smooth_;
    peak_ = 0;

    int strongest = -1;
    for (std::size_t i = 0; i < gridPower_.size(); ++i) {
        gridDecibels_[i] = DecibelsOf(gridPower_[i]);
        if (plan_.peakGrid[i].hz > plan_.peakLimitHz || gridDecibels_[i] < gate_) continue;
        if (strongest < 0 || gridDecibels_[i] > gridDecibels_[static_cast<std::size_t>(strongest)])
            strongest = static_cast<int>(i);
    }
    if (strongest >= 0) {
        const double amplitude =
            kFullScale * std::pow(10.0, gridDecibels_[static_cast<std::size_t>(strongest)] / 20.0);
        values.magnitude = kFftPeakPerAmplitude * amplitude * gain;
        const double hz = PeakBetweenCentres(plan_.peakGrid, gridDecibels_, strongest);
        values.majorPeak = std::fmin(hz, plan_.peakLimitHz);
    }
    return values;
}

void WledFields::Zero() {
    for (double& power : gridPower_) power = 0;
    peak_ = power_ = 0;
    frames_ = 0;
    smooth_ = 0;
}

}  // namespace tools
