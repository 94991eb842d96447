// WLED's fields beside the channels, as WLED's effects read them from its own sender:
// the volume (sampleRaw, sampleSmth) and FFT_Magnitude under one volume gain, and
// FFT_MajorPeak, from the sender's extra bands (see SyncBands).
#ifndef HALVANE_TOOLS_WLED_FIELDS_H
#define HALVANE_TOOLS_WLED_FIELDS_H

#include <vector>

#include "SyncBands.h"

namespace tools {

// The volume gain G: it moves so that the volume, the update's peak sample times G,
// sits between WLED's setpoints of 112 and 220. Steady sound settles at kSetpoint; a
// louder sound that would read above kUpperSetpoint pulls G down within tens of
// milliseconds, anything else moves it within about two seconds (40 dB to within
// 4 dB). Below the gate nothing moves it. The first sound sets it at once, and its
// first half second moves it within tens of milliseconds either way.
class VolumeGain {
public:
    static constexpr double kSetpoint = 160.0;
    static constexpr double kUpperSetpoint = 220.0;

    // One update of `seconds` whose peak sample was `peak` (16-bit units; 0: below the gate).
    void Update(double peak, double seconds);
    double Gain() const { return gain_; }

private:
    double reference_ = 0;  // the peak that reads kSetpoint, in dB of 16-bit units
    double heard_ = 0;      // seconds of sound above the gate so far
    double gain_ = 1;
};

// The frequency of the strongest band of a grid of equally spaced bands of one shape,
// between the centres: the vertex of the parabola through the strongest band's and its
// two neighbours' decibels (bands of one shape, a third of an octave apart, put it
// within about 1 % of a tone's frequency).
double PeakBetweenCentres(const std::vector<ExtraBand>& grid, const std::vector<double>& decibels,
                          int strongest);

struct WledValues {
    double sampleRaw = 0;
    double sampleSmth = 0;
    double magnitude = 0;
    double majorPeak = 1;  // 1: no peak, as WLED's own sends in silence
};

class WledFields {
public:
    // The FFT that WLED's effects expect, 512 samples under a Blackman-Harris window,
    // gives a sine of peak amplitude A (in 16-bit units) a strongest bin of about
    // 91.9 x A: the window's sum (0.35875 x 512) over two.
    static constexpr double kFftPeakPerAmplitude = 91.9;

    WledFields(const SyncBands& plan, double gateDecibels);

    // One frame of `seconds` of the analysed bands' decibels.
    void Frame(const double* decibels, double seconds);
    // Closes the update of `seconds` and gives its fields.
    WledValues Update(double seconds);
    // Capture paused or lost, or the program ends: every field reads silence at once.
    void Zero();

    const VolumeGain& Gain() const { return gain_; }

private:
    const SyncBands& plan_;
    double gate_;
    VolumeGain gain_;
    std::vector<double> gridPower_;  // each grid band's power, smoothed over about 20 ms
    std::vector<double> gridDecibels_;
    double power_ = 0;  // the broadband power summed over the update's frames so far
    long frames_ = 0;
    double peak_ = 0;  // the last update's peak sample, 16-bit units
    double smooth_ = 0;
};

}  // namespace tools

#endif
