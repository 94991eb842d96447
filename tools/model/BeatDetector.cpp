#include "BeatDetector.h"

#include <cmath>

namespace tools {

namespace {

constexpr double kFastSeconds = 0.008;
constexpr double kPastSeconds = 0.1;     // how far back the comparison looks
constexpr double kRecentSeconds = 0.02;  // the newest part it leaves out: the rise itself
constexpr double kRiseRatio = 7.94;      // 9 dB over the loudest of the past
constexpr double kMinGapSeconds = 0.1;

}  // namespace

bool BeatDetector::Update(double bassDecibels, double seconds) {
    sinceBeat_ += seconds;
    const double power = bassDecibels > -200 ? std::pow(10.0, bassDecibels / 10.0) : 0.0;
    if (!started_) {
        // The follower starts where the sound is, so the first frame is no onset.
        const std::size_t frames = static_cast<std::size_t>(std::ceil(kPastSeconds / seconds)) + 1;
        history_.assign(frames, power);
        recent_ = static_cast<std::size_t>(std::ceil(kRecentSeconds / seconds));
        if (recent_ >= frames) recent_ = frames - 1;
        fast_ = power;
        started_ = true;
        return false;
    }
    fast_ += (power - fast_) * (1.0 - std::exp(-seconds / kFastSeconds));
    double past = 0;
    const std::size_t size = history_.size();
    for (std::size_t age = recent_; age < size; ++age) {
        const double value = history_[(next_ + size - 1 - age) % size];
        if (value > past) past = value;
    }
    history_[next_] = fast_;
    next_ = (next_ + 1) % size;
    const double gate = std::pow(10.0, gate_ / 10.0);
    if (fast_ > kRiseRatio * past && fast_ > gate && sinceBeat_ >= kMinGapSeconds) {
        sinceBeat_ = 0;
        return true;
    }
    return false;
}

}  // namespace tools
