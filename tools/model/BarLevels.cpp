/*
 * Turns each analysed frame into bar heights, a volume and a beat flag. Frame merges the bands
 * into bars, updates the gain with the loudest bar, and only then works out the heights, so they
 * follow a gain that knows this frame. Power sums and the beat flag build up over frames until
 * TakeMeanDecibels and TakeBeat read and clear them, so each suits a single reader. The band
 * layout is held by reference and must outlive the object.
 */
#include "BarLevels.h"

#include <cmath>

namespace tools {

namespace {

constexpr double kFloorDecibels = -200.0;
constexpr double kBassTopHz = 130.0;

// Sums and averages are made in power, then turned back: two bars at -10 dB give 0.1 + 0.1, about
// -7 dB. The floor counts as no power at all, so silent bars add nothing.
double PowerOf(double decibels) { return decibels > kFloorDecibels ? std::pow(10.0, decibels / 10.0) : 0.0; }
double DecibelsOf(double power) {
    const double decibels = power > 0 ? 10.0 * std::log10(power) : kFloorDecibels;
    return decibels > kFloorDecibels ? decibels : kFloorDecibels;
}

}  // namespace

BarLevels::BarLevels(const BarBands& bands, ScaleKind scale, double gateDecibels, double frameSeconds, int beatBand,
                     Envelope envelope)
    : bands_(bands),
      scale_(scale),
      gate_(gateDecibels),
      frameSeconds_(frameSeconds),
      beatBand_(beatBand),
      beatBars_(0),
      gain_(gateDecibels),
      envelope_(envelope),
      beats_(gateDecibels),
      barLevels_(bands.BarCount(), 0.0),
      decibels_(bands.BarCount(), kFloorDecibels),
      heights_(bands.BarCount(), 0.0),
      powerSum_(bands.BarCount(), 0.0),
      mean_(bands.BarCount(), kFloorDecibels) {
    // Only a count is kept, and Frame takes that many bars from the front as bass, which relies on
    // a layout that runs from low to high.
    for (const Bar& bar : bands.Bars())
        if (bar.high <= kBassTopHz) ++beatBars_;
    if (beatBars_ == 0 && bands.BarCount() > 0) beatBars_ = 1;
}

double BarLevels::HeightOf(double decibels, double relative) const {
    // Written as a negation so that a NaN reading also gives 0. The gate applies on every scale,
    // the relative one too.
    if (!(decibels >= gate_)) return 0;
    switch (scale_) {
        case ScaleKind::Gain: return gain_.Height(decibels);
        case ScaleKind::Fixed: return FixedHeight(decibels);
        case ScaleKind::Relative: return relative > 1 ? 1 : (relative > 0 ? relative : 0);
    }
    return 0;
}

void BarLevels::Frame(const double* levels, const double* decibels) {
    bands_.Combine(levels, decibels, barLevels_.data(), decibels_.data());
    const int bars = Bars();
    double loudest = kFloorDecibels, total = 0, bass = 0;
    for (int i = 0; i < bars; ++i) {
        if (decibels_[i] > loudest) loudest = decibels_[i];
        const double power = PowerOf(decibels_[i]);
        total += power;
        powerSum_[i] += power;
        if (i < beatBars_) bass += PowerOf(decibels_[i]);
    }
    ++summed_;
    gain_.Update(loudest, frameSeconds_);
    for (int i = 0; i < bars; ++i)
        envelope_.Step(heights_[i], HeightOf(decibels_[i], barLevels_[i]), frameSeconds_);

    const double volumeDecibels = DecibelsOf(total);
    // Relative levels have no total of their own, so that scale takes its volume from the gain as
    // well.
    rawVolume_ = scale_ == ScaleKind::Fixed ? FixedHeight(volumeDecibels) : gain_.Height(volumeDecibels);
    if (!(volumeDecibels >= gate_)) rawVolume_ = 0;
    envelope_.Step(volume_, rawVolume_, frameSeconds_);

    // This reads the frame's own bands, not the bars' `decibels_`: the beat band belongs to no
    // bar.
    const double bassDecibels = beatBand_ >= 0 ? decibels[beatBand_] : DecibelsOf(bass);
    // Only ever set here, so a beat early in a batch of frames is still there when TakeBeat is
    // called.
    if (beats_.Update(bassDecibels, frameSeconds_)) beat_ = true;
}

// Each call lets the heights fall by one frame's time, so it must be repeated for them to reach 0.
// The gain, the beat detector and the power sums stay as they are.
void BarLevels::Silence() {
    for (double& height : heights_) envelope_.Step(height, 0.0, frameSeconds_);
    for (double& decibels : decibels_) decibels = kFloorDecibels;
    rawVolume_ = 0;
    envelope_.Step(volume_, 0.0, frameSeconds_);
}

void BarLevels::Zero() {
    for (double& height : heights_) height = 0;
    for (double& decibels : decibels_) decibels = kFloorDecibels;
    rawVolume_ = volume_ = 0;
    beat_ = false;
}

int BarLevels::LoudestBar() const {
    int loudest = -1;
    // The strict comparison lets the first of equally loud bars win.
    for (int i = 0; i < Bars(); ++i)
        if (decibels_[i] >= gate_ && (loudest < 0 || decibels_[i] > decibels_[loudest])) loudest = i;
    return loudest;
}

double BarLevels::MajorPeakHz() const {
    const int peak = LoudestBar();
    if (peak < 0) return 0;
    const std::vector<Bar>& bars = bands_.Bars();
    const double centre = bars[peak].centre;
    if (peak == 0 || peak + 1 >= Bars()) return centre;
    const double below = decibels_[peak - 1], at = decibels_[peak], above = decibels_[peak + 1];
    const double curve = below - 2 * at + above;
    // Three equal readings have no peak and would divide by zero below.
    if (!(curve < 0)) return centre;
    // With -20, -10 and -14 dB the curve is -14 and the offset about 0.21 towards the upper bar.
    // Between centres of 1000 and 2000 Hz that gives about 1160 Hz, since the step is taken as a
    // ratio.
    double offset = 0.5 * (below - above) / curve;  // in bars, -0.5 .. 0.5 at a true peak
    offset = offset > 0.5 ? 0.5 : (offset < -0.5 ? -0.5 : offset);
    const double neighbour = offset >= 0 ? bars[peak + 1].centre : bars[peak - 1].centre;
    return centre * std::pow(neighbour / centre, std::fabs(offset));
}

const std::vector<double>& BarLevels::TakeMeanDecibels() {
    for (std::size_t i = 0; i < mean_.size(); ++i) {
        // Averaging power lets loud frames dominate: 0 dB and -20 dB give about -3 dB, not -10.
        // With no new frames the floor is returned.
        mean_[i] = summed_ > 0 ? DecibelsOf(powerSum_[i] / static_cast<double>(summed_)) : kFloorDecibels;
        powerSum_[i] = 0;
    }
    summed_ = 0;
    return mean_;
}

bool BarLevels::TakeBeat() {
    const bool beat = beat_;
    beat_ = false;
    return beat;
}

}  // namespace tools
