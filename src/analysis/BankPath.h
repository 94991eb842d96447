// Ways of running the band bank. The scalar path is the reference: bands one after
// another, each through the whole block. The vector paths run several bands at once,
// one band per lane of a vector register, with the same operations in the same order
// per band, so every path leaves the same bits in the records and the powers; they
// differ only in speed. Internal to the library: tests and benchmarks name a path,
// OctaveBank::Process runs the chosen one, the best the processor offers. Above the
// lane layout and the kernels it drives; beneath the bank (OctaveBank.h).
#pragma once

#include <cstdint>

#include "analysis/BandFilter.h"
#include "analysis/LaneLayout.h"

namespace halvane {

enum class BankPath {
    Scalar,  // band-major reference
    Sse2,    // two bands per 128-bit register; every x86-64 processor has it
    Avx2,    // four bands per 256-bit register
    Avx512,  // eight bands per 512-bit register (AVX-512F)
    Neon,    // two bands per 128-bit register; every 64-bit ARM processor has it
};

inline constexpr BankPath kBankPaths[] = {BankPath::Scalar, BankPath::Sse2, BankPath::Avx2, BankPath::Avx512,
                                       BankPath::Neon};

const char* BankPathName(BankPath path);

// True when the path is built into this library and the processor runs it.
bool BankPathSupported(BankPath path);

// The fastest supported path, chosen on the first call and kept.
BankPath BestBankPath();

// The path OctaveBank::Process runs. Process-wide state: one choice for every bank of
// every analyzer in the process, made on first use (BestBankPath) and kept, unless a
// test changes it.
BankPath ChosenBankPath();

// For tests and the fuzz target only; the library never calls it. Makes `path` the
// chosen path of the whole process from each bank's next Process on (a path that is
// not supported runs as Scalar); a bank that changes path hands its state over to
// the new one. Safe beside Process on other threads: each Process reads the choice
// once.
void ChooseBankPathForTests(BankPath path);

// Runs the `count` records `bands` over the block on `path`, through `lanes`, the
// vector paths' copy of those same records, and writes each band's power after the
// block to powers[0..count-1]. A path that is not supported runs as Scalar. The
// layout is made afresh when the path changes or after the records were edited
// (LaneLayout::Retire); on the scalar path it is retired, the records current.
void RunBands(BankPath path, LaneLayout& lanes, BandFilter* bands, int count, const int16_t* samples,
              int sampleCount, double* powers);

}  // namespace halvane
