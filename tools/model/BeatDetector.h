// Beats: the onsets of the bass. Two followers of the bass power, one of about 5 ms and
// one of 50 ms; a beat begins where the fast one rises 4 dB above the slow one (a rise
// within tens of milliseconds, which a kick makes over its own tail and steady music
// does not), at most once in 100 ms, and only above the gate. The detector re-arms once
// the fast one has fallen back to within 1 dB, so a kick and its ringing count once.
#ifndef HALVANE_TOOLS_BEAT_DETECTOR_H
#define HALVANE_TOOLS_BEAT_DETECTOR_H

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
    double fast_ = 0;  // power, relative to a full-scale sine
    double slow_ = 0;
    bool started_ = false;
    bool armed_ = true;
    double sinceBeat_ = 1e9;
};

}  // namespace tools

#endif
