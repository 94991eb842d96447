// Pole placement for a band given a width: the blocker and the three identical
// stages of the bank, each stage with the numerator 1 - q z^-2, placed so that the
// band is 3 dB below its centre at both edges, centre x 2^(+-width/2).
#pragma once

namespace halvane {

// One stage's design: the feedback coefficients are a1 = 2 r cosAngle, a2 = -r^2.
struct StagePoles {
    double radius;    // r: the product of the two poles is r^2
    double cosAngle;  // (p1 + p2) / 2r: the cosine of the angle of a complex pair;
                      // beyond +-1 the pair is real (wider than a complex pair can be)
    double zeroCoef;  // q of the numerator 1 - q z^-2: zeros at 0 Hz and half the rate when 1
};

// Solves, numerically, for the stages of a band centred at `omega` radians per sample
// (0 < omega < pi) with `width` octaves between its -3 dB points, whose blocker has
// the coefficient `lowpassCoef`. Each stage keeps its zeros at 0 Hz and half the rate
// (q = 1) where that design exists; near half the rate a wide band cannot have them
// at full depth, and q is lowered until it can. False when no design was found.
bool SolveStagePoles(double omega, double width, double lowpassCoef, StagePoles& out);

// |H| of one stage of `poles` at `omega`: the stage's gain is 1 there when its input
// is scaled by the inverse.
double StageGain(const StagePoles& poles, double omega);

// ln of the band's power gain at `omega`, up to a constant that is the same at every
// frequency: the blocker and the three stages of `poles`.
double BandLogGain(const StagePoles& poles, double lowpassCoef, double omega);

}  // namespace halvane
