// Beats: the onsets of the bass. A follower of the bass power of about 8 ms; a beat
// begins where it rises 9 dB above the loudest it read between 100 ms and 20 ms before
// (a rise within tens of milliseconds, which a kick makes over its own tail and the
// noise of steady sound, whose band power wanders by several dB, does not), at most
// once in 100 ms, and only above the gate. Comparing with the loudest of the recent
// past rather than with an average keeps the dips of noise from making a rise look
// large; a kick, and the tail it rings with, count once.
#ifndef HALVANE_TOOLS_BEAT_DETECTOR_H
#define HALVANE_TOOLS_BEAT_DETECTOR_H

#include <vector>

#include "Scale.h"

namespace tools {

class BeatDetector {
public:
    explicit BeatDetector(double gateDecibels = kDefaultGateDecibels) : gate_(gateDecibels) {}

    // One frame of `seconds` whose bass power read `bassDecibels`; true when a beat
    // begins on it.
    bool Update(double bassDecibels, double seconds);

private:
    double gate_;
    double fast_ = 0;              // power, relative to a full-scale sine
    std::vector<double> history_;  // fast_ of the last frames, the newest at next_ - 1
    std::size_t next_ = 0;
    std::size_t recent_ = 0;  // how many of the newest frames the comparison leaves out
    bool started_ = false;
    double sinceBeat_ = 1e9;
};

}  // namespace tools

#endif
