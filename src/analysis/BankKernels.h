// The loops that run the bank's bands over a block: the reference, one band record at
// a time, and the vector kernels, one pass of bands in rows at a time. One
// translation unit per instruction set, so that only the vector units are compiled
// for their extension. Beneath the lane layout, which lays the records out in rows
// and runs its passes here, and the paths (BankPath.h), which pick the kernels.
#pragma once

#include <cstdint>

#include "analysis/BandFilter.h"

namespace halvane {

// The reference: one band through the whole block, any decimation.
void RunBandScalar(BandFilter& band, const int16_t* samples, int sampleCount);

// A pass is `vectors` vectors of one kernel's width, one band per lane, run together
// over the whole block; its memory is kLaneRows rows of vectors x width doubles, row r
// lane l at rows[r * lanes + l], 64-byte aligned. A lane of no band is all zero and
// computes zeros (never denormals). Each row holds one field of BandFilter, or a
// value made from one, of each lane's band.
enum LaneRow : int {
    // Coefficients.
    kRowLowpassCoef,
    kRowOneMinusLowpassCoef,
    kRowA1,
    kRowA2,
    kRowInputGain,
    kRowStageGain,
    kRowZeroCoef,
    // Running state. Each two-step history is the older value, then the newer: the
    // kernels use the pair as a ring of two slots, one per sample parity.
    kRowLowpassState,
    kRowPower,
    kRowInput1Prev2,
    kRowInput1Prev1,
    kRowStage1Prev2,
    kRowStage1Prev1,
    kRowStage2Prev2,
    kRowStage2Prev1,
    kRowStage3Prev2,
    kRowStage3Prev1,
    kLaneRows
};

// The bands of a pass are those every band of a designed bank is between blocks:
// decimation 1, accumCount 0 and accum +0, so that each sample steps the cascade
// with the blocked sample d itself: 0 + d is d bit for bit, since x - lowpass, x a
// converted integer, is -0 only when rounding towards minus infinity, and then
// 0 + -0 is -0 too. The kernels neither read nor change those three fields. Bands
// of a pass all have the numerator (`numerator`) or all lack it; see HasNumerator.
// 1 <= vectors <= kMaxPassVectors, sampleCount >= 1.
using PassKernel = void (*)(double* rows, int vectors, bool numerator, const int16_t* samples, int sampleCount);
inline constexpr int kMaxPassVectors = 3;

// The vector kernels, each a PassKernel.
#if defined(HALVANE_X86_KERNELS)
inline constexpr int kSse2Width = 2;
inline constexpr int kAvx2Width = 4;
inline constexpr int kAvx512Width = 8;
void RunPassSse2(double* rows, int vectors, bool numerator, const int16_t* samples, int sampleCount);
void RunPassAvx2(double* rows, int vectors, bool numerator, const int16_t* samples, int sampleCount);
void RunPassAvx512(double* rows, int vectors, bool numerator, const int16_t* samples, int sampleCount);
#endif
#if defined(HALVANE_ARM64_KERNELS)
inline constexpr int kNeonWidth = 2;
void RunPassNeon(double* rows, int vectors, bool numerator, const int16_t* samples, int sampleCount);
#endif

}  // namespace halvane
