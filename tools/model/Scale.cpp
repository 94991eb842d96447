#include "Scale.h"

#include <cmath>

namespace tools {

namespace {

constexpr double kRiseSeconds = 0.03;  // time constant of the reference towards a louder bar
constexpr double kHoldSeconds = 0.5;
constexpr double kFallSeconds = 0.18;  // time constant after the hold

double Clamp01(double value) { return value > 1 ? 1 : (value > 0 ? value : 0); }

double Towards(double value, double target, double seconds, double timeConstant) {
    if (!(timeConstant > 0)) return target;
    return value + (target - value) * (1.0 - std::exp(-seconds / timeConstant));
}

}  // namespace

GainControl::GainControl(double gateDecibels) : gate_(gateDecibels), reference_(gateDecibels) {}

void GainControl::Update(double loudestDecibels, double seconds) {
    if (!(loudestDecibels >= gate_)) return;  // silence (or NaN) leaves the scale alone
    if (!settled_) {
        // The first sound sets the scale at once rather than rising from the gate.
        reference_ = loudestDecibels;
        settled_ = true;
        held_ = 0;
        return;
    }
    if (loudestDecibels >= reference_) {
        reference_ = Towards(reference_, loudestDecibels, seconds, kRiseSeconds);
        held_ = 0;
    } else if ((held_ += seconds) > kHoldSeconds) {
        reference_ = Towards(reference_, loudestDecibels, seconds, kFallSeconds);
    }
}

void GainControl::Nudge(double decibels) {
    const double gain = userGain_ + decibels;
    userGain_ = gain > kMostUserGainDecibels ? kMostUserGainDecibels
                                             : (gain < -kMostUserGainDecibels ? -kMostUserGainDecibels : gain);
}

double GainControl::Top() const {
    const double top = reference_ + kHeadroomDecibels - userGain_;
    // The bottom of the scale never reaches below the gate.
    return top > gate_ + kSpanDecibels ? top : gate_ + kSpanDecibels;
}

double GainControl::Height(double decibels) const {
    if (!(decibels >= gate_)) return 0;
    return Clamp01((decibels - (Top() - kSpanDecibels)) / kSpanDecibels);
}

double FixedHeight(double decibels) { return Clamp01((decibels + 90.0) / 90.0); }

double Envelope::Step(double& value, double target, double seconds) const {
    if (!(target >= 0)) target = 0;
    value = Towards(value, target, seconds, target > value ? attack_ : decay_);
    if (value < 1e-3) value = 0;
    return value;
}

}  // namespace tools
