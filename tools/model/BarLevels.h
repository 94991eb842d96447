// What the tools draw and send for each frame of the analyser: each bar's decibels, its
// height on the chosen scale after the gate and attack and decay, the overall volume,
// the loudest bar and beats.
#ifndef HALVANE_TOOLS_BAR_LEVELS_H
#define HALVANE_TOOLS_BAR_LEVELS_H

#include <vector>

#include "BarBands.h"
#include "BeatDetector.h"
#include "Scale.h"

namespace tools {

enum class ScaleKind {
    Gain,      // decibels on the scale the gain control sets (the default)
    Fixed,     // decibels from -90 dB to 0 dB
    Relative,  // the library's relative levels, as it computes them
};

class BarLevels {
public:
    // `frameSeconds` is the length of one frame of the analyser. The beats come from the
    // analysed band `beatBand`, or with -1 from the bars up to 130 Hz (the lowest bar
    // where none ends so low).
    // `envelope` sets how the heights and the volume rise and fall.
    BarLevels(const BarBands& bands, ScaleKind scale, double gateDecibels, double frameSeconds, int beatBand,
              Envelope envelope = Envelope());

    // One frame: the analysed bands' levels and decibels.
    void Frame(const double* levels, const double* decibels);
    // Capture is lost: every bar falls to 0 as in silence.
    void Silence();
    // Every bar and the volume read 0 at once, with no beat waiting.
    void Zero();

    int Bars() const { return static_cast<int>(heights_.size()); }
    const std::vector<double>& Heights() const { return heights_; }  // 0..1, after attack and decay
    const std::vector<double>& Decibels() const { return decibels_; }  // each bar's power sum
    // Each bar's power averaged over the frames since the last call (a steady reading
    // even where a single frame swings with a low tone's own cycle); then starts anew.
    const std::vector<double>& TakeMeanDecibels();
    double Volume() const { return volume_; }        // 0..1, after attack and decay
    double RawVolume() const { return rawVolume_; }  // 0..1, this frame's
    // The bar with the most power, or -1 when every bar is below the gate.
    int LoudestBar() const;
    // The frequency of the loudest bar, between its neighbours' centres by how loud they
    // are (a parabola through the three bars' decibels); 0 when every bar is below the gate.
    double MajorPeakHz() const;
    // True once for each beat that began since the last call.
    bool TakeBeat();

    GainControl& Gain() { return gain_; }

private:
    double HeightOf(double decibels, double relative) const;

    const BarBands& bands_;
    ScaleKind scale_;
    double gate_;
    double frameSeconds_;
    int beatBand_;
    int beatBars_;  // with no beat band: the bars counted as bass
    GainControl gain_;
    Envelope envelope_;
    BeatDetector beats_;
    std::vector<double> barLevels_, decibels_, heights_, powerSum_, mean_;
    long summed_ = 0;
    double volume_ = 0, rawVolume_ = 0;
    bool beat_ = false;
};

}  // namespace tools

#endif
