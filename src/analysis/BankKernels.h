// The loops behind the bank's paths (see BankPath.h), one translation unit per
// instruction set so that only the vector units are compiled for their extension.
#pragma once

#include <cstdint>

#include "analysis/OctaveBank.h"

namespace halvane {

// Weights of the new squared output and of the old power in the power smoother.
inline constexpr double kPowerNew = 0.01;
inline constexpr double kPowerKeep = 0.99;

// Whether the band's stages have the numerator 1 - zeroCoef z^-2. Without it (0 or
// -0) they run all-pole, which keeps a narrow band's bits even where its state is
// not finite (0 times infinity would be NaN).
inline bool HasNumerator(const BandFilter& band) { return !(band.zeroCoef == 0.0); }

// The reference: one band through the whole block, any decimation.
void RunBandScalar(BandFilter& band, const int16_t* samples, int sampleCount);

// Vector kernels run bands whose records are in the state every band of a designed
// bank is in between blocks: decimation 1, accumCount 0 and accum +0, so that each
// sample steps the cascade with the blocked sample d itself: 0 + d is d bit for bit,
// since x - lowpass, x a converted integer, is -0 only when rounding towards minus
// infinity, and then 0 + -0 is -0 too.
// `lanes` holds `laneCount` distinct records, 1 <= laneCount <= kMaxKernelLanes; a
// kernel fills unused lanes of its last vectors with a scratch record of its own.
// The records all have the numerator (`numerator`) or all lack it; see HasNumerator.
// sampleCount >= 1.
inline constexpr int kMaxKernelLanes = 16;

#if defined(HALVANE_X86_KERNELS)
void RunLanesSse2(BandFilter* const* lanes, int laneCount, bool numerator, const int16_t* samples,
                  int sampleCount);
void RunLanesAvx2(BandFilter* const* lanes, int laneCount, bool numerator, const int16_t* samples,
                  int sampleCount);
// Needs AVX2 as well: it leaves a rest of up to four bands to RunLanesAvx2.
void RunLanesAvx512(BandFilter* const* lanes, int laneCount, bool numerator, const int16_t* samples,
                  int sampleCount);
#endif
#if defined(HALVANE_ARM64_KERNELS)
void RunLanesNeon(BandFilter* const* lanes, int laneCount, bool numerator, const int16_t* samples,
                  int sampleCount);
#endif

}  // namespace halvane
