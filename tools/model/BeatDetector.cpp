#include "BeatDetector.h"

#include <cmath>

namespace tools {

namespace {

constexpr double kFastSeconds = 0.005;
constexpr double kSlowSeconds = 0.05;
constexpr double kRiseRatio = 2.51;    // 4 dB
constexpr double kRearmRatio = 1.26;   // 1 dB
constexpr double kMinGapSeconds = 0.1;

}  // namespace

bool BeatDetector::Update(double bassDecibels, double seconds) {
    sinceBeat_ += seconds;
    const double power = bassDecibels > -200 ? std::pow(10.0, bassDecibels / 10.0) : 0.0;
    if (!started_) {
        // The followers start where the sound is, so the first frame is no onset.
        fast_ = slow_ = power;
        started_ = true;
        return false;
    }
    fast_ += (power - fast_) * (1.0 - std::exp(-seconds / kFastSeconds));
    slow_ += (power - slow_) * (1.0 - std::exp(-seconds / kSlowSeconds));
    if (!armed_) {
        armed_ = fast_ < kRearmRatio * slow_;
        return false;
    }
    const double gate = std::pow(10.0, gate_ / 10.0);
    if (fast_ > kRiseRatio * slow_ && fast_ > gate && sinceBeat_ >= kMinGapSeconds) {
        armed_ = false;
        sinceBeat_ = 0;
        return true;
    }
    return false;
}

}  // namespace tools
