// Bit-for-bit comparison of band records and power arrays.
#pragma once

#include <cstddef>
#include <cstring>

#include "analysis/OctaveBank.h"

namespace halvane::test {

// Compares object representations, which is stricter than == on doubles: 0.0 and -0.0 compare
// equal with == but differ here, while two NaNs with the same bits match.
inline bool SameBits(const void* a, const void* b, size_t bytes) {
    return std::memcmp(a, b, bytes) == 0;
}

// Field by field, so that padding between the int32 and double fields never counts.
inline bool SameBits(const BandFilter& x, const BandFilter& y) {
    // Three arguments select the void-pointer overload, so this does not recurse. The doubles
    // arrive by value, and the bytes compared are those of the copies.
    const auto same = [](double a, double b) { return SameBits(&a, &b, sizeof a); };
    return same(x.frequency, y.frequency) && same(x.normFrequency, y.normFrequency) &&
           x.decimation == y.decimation && same(x.lowpassCoef, y.lowpassCoef) &&
           same(x.lowpassState, y.lowpassState) && same(x.accum, y.accum) && x.accumCount == y.accumCount &&
           same(x.stage1Out, y.stage1Out) && same(x.stage1Prev1, y.stage1Prev1) &&
           same(x.stage1Prev2, y.stage1Prev2) && same(x.stage2Out, y.stage2Out) &&
           same(x.stage2Prev1, y.stage2Prev1) && same(x.stage2Prev2, y.stage2Prev2) &&
           same(x.stage3Out, y.stage3Out) && same(x.stage3Prev1, y.stage3Prev1) &&
           same(x.stage3Prev2, y.stage3Prev2) && same(x.a1, y.a1) && same(x.a2, y.a2) &&
           same(x.inputGain, y.inputGain) && same(x.stageGain, y.stageGain) && same(x.power, y.power) &&
           same(x.zeroCoef, y.zeroCoef) && same(x.input1Prev1, y.input1Prev1) &&
           same(x.input1Prev2, y.input1Prev2);
}

// Both arrays must hold at least `count` records. A count of 0 gives true without reading either
// pointer.
inline bool SameBands(const BandFilter* x, const BandFilter* y, int count) {
    for (int i = 0; i < count; ++i)
        if (!SameBits(x[i], y[i])) return false;
    return true;
}

// The counts are compared first, and && stops there if they differ, so neither bank is read beyond
// its own count.
inline bool SameBands(const OctaveBank& x, const OctaveBank& y) {
    return x.count == y.count && SameBands(x.Bands(), y.Bands(), x.count);
}

}  // namespace halvane::test
