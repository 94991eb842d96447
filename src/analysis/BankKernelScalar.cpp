// The bank's reference loop: one band record through the whole block, any
// decimation. Every vector kernel gives the bits this gives.
#include "analysis/BankKernels.h"

namespace halvane {

namespace {

// One band through the block. With kNumerator each stage's input x becomes
// x - zeroCoef x[n-2], x[n-2] read before the stage's fields shift; without it the
// stages are all-pole. Both keep stage 1's input history.
template <bool kNumerator>
void RunBand(BandFilter& b, const int16_t* samples, int sampleCount) {
    const int32_t decimation = b.decimation;
    const double c = b.lowpassCoef;
    const double oneMinusC = 1.0 - c;
    const double a1 = b.a1;
    const double a2 = b.a2;
    const double inputGain = b.inputGain;
    const double stageGain = b.stageGain;
    const double zero = b.zeroCoef;
    double lowpass = b.lowpassState;
    double accum = b.accum;
    int32_t accumCount = b.accumCount;
    double u1 = b.input1Prev1, u2 = b.input1Prev2;
    double s1p1 = b.stage1Prev1, s1p2 = b.stage1Prev2;
    double s2p1 = b.stage2Prev1, s2p2 = b.stage2Prev2;
    double s3p1 = b.stage3Prev1, s3p2 = b.stage3Prev2;
    double power = b.power;

    for (int n = 0; n < sampleCount; ++n) {
        const double x = static_cast<double>(samples[n]);
        lowpass = oneMinusC * x + c * lowpass;
        accum = accum + (x - lowpass);
        if (++accumCount == decimation) {
            accumCount = 0;
            const double u = accum;
            accum = 0.0;
            double y1, y2, y3;
            if constexpr (kNumerator) {
                y1 = (a1 * s1p1 + a2 * s1p2) + inputGain * (u - zero * u2);
                y2 = (a1 * s2p1 + a2 * s2p2) + stageGain * (y1 - zero * s1p2);
                y3 = (a1 * s3p1 + a2 * s3p2) + stageGain * (y2 - zero * s2p2);
            } else {
                y1 = (a1 * s1p1 + a2 * s1p2) + inputGain * u;
                y2 = (a1 * s2p1 + a2 * s2p2) + stageGain * y1;
                y3 = (a1 * s3p1 + a2 * s3p2) + stageGain * y2;
            }
            u2 = u1;
            u1 = u;
            s1p2 = s1p1;
            s1p1 = y1;
            s2p2 = s2p1;
            s2p1 = y2;
            s3p2 = s3p1;
            s3p1 = y3;
        }
        power = kPowerNew * (s3p1 * s3p1) + kPowerKeep * power;
    }

    b.lowpassState = lowpass;
    b.accum = accum;
    b.accumCount = accumCount;
    b.input1Prev1 = u1;
    b.input1Prev2 = u2;
    b.stage1Prev1 = b.stage1Out = s1p1;
    b.stage1Prev2 = s1p2;
    b.stage2Prev1 = b.stage2Out = s2p1;
    b.stage2Prev2 = s2p2;
    b.stage3Prev1 = b.stage3Out = s3p1;
    b.stage3Prev2 = s3p2;
    b.power = power;
}

}  // namespace

void RunBandScalar(BandFilter& band, const int16_t* samples, int sampleCount) {
    if (HasNumerator(band))
        RunBand<true>(band, samples, sampleCount);
    else
        RunBand<false>(band, samples, sampleCount);
}

}  // namespace halvane
