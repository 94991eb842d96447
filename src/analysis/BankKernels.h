// The loops behind the bank's paths (see BankPath.h), one translation unit per
// instruction set so that only the vector units are compiled for their extension.
#pragma once

#include <cstdint>

#include "analysis/LaneLayout.h"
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

// The vector kernels: one pass in the layout of LaneLayout.h each.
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
