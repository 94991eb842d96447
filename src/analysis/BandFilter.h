// One band of the bank: its design and its running state, as a plain record. The
// lowest layer of the analysis: the kernels run records, the lane layout copies them
// into rows and back, the paths and the bank hold arrays of them.
#pragma once

#include <cstdint>

namespace halvane {

// Weights of the new squared output and of the old power in the power smoother.
inline constexpr double kPowerNew = 0.01;
inline constexpr double kPowerKeep = 0.99;

// A blocker of low frequencies, a sum over `decimation` samples, three identical
// resonator stages and a smoother of the last stage's squared output.
struct BandFilter {
    double frequency;      // band centre in Hz, as given
    double normFrequency;  // centre in cycles per input sample, capped at 0.5, times decimation
    int32_t decimation;    // input samples per resonator step
    double lowpassCoef;    // pole of the low-frequency blocker
    double lowpassState;
    double accum;          // sum of blocked samples since the last resonator step
    int32_t accumCount;
    double stage1Out;
    double stage1Prev1;
    double stage1Prev2;
    double stage2Out;
    double stage2Prev1;
    double stage2Prev2;
    double stage3Out;
    double stage3Prev1;
    double stage3Prev2;
    double a1;         // 2 r cos(2 pi w), shared by the three stages
    double a2;         // -r^2
    double inputGain;  // gain into stage 1
    double stageGain;  // gain into stages 2 and 3: brings one stage's peak gain to 1
    double power;      // smoothed power of the stage 3 output
    // 10 log10 of the steady power a full-scale sine (amplitude 32767) at the centre
    // gives this design: the decibel reference. Set with the design; never processed.
    double fullScaleDb;
    // Each stage's numerator is 1 - zeroCoef z^-2: zeros at 0 Hz and half the rate for
    // 1, none for 0. A band whose zeroCoef compares equal to 0 runs the all-pole
    // stages, exactly as if the numerator were not there.
    double zeroCoef;
    double input1Prev1;  // stage 1's input one resonator step back
    double input1Prev2;  // and two steps back
    // Octaves between the -3 dB points the design was given, after narrowing; 0 for
    // the narrow design, the default, whose width follows from the centre alone (about
    // 0.074 octave, a fourteenth). Set with the design; never processed.
    double width;
};

// Whether the band's stages have the numerator 1 - zeroCoef z^-2. Without it (0 or
// -0) they run all-pole, which keeps a narrow band's bits even where its state is not
// finite (0 times infinity would be NaN).
inline bool HasNumerator(const BandFilter& band) { return !(band.zeroCoef == 0.0); }

}  // namespace halvane
