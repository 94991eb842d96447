// The bank's kernel on AVX-512F: eight bands per register. Built with -mavx512f, and
// never with fused multiply-add, whose results differ from the reference.
#include "analysis/BankKernels.h"

#if defined(HALVANE_X86_KERNELS)

#include <immintrin.h>

namespace halvane {
namespace {

struct Avx512Ops {
    using Vec = __m512d;
    static constexpr int kWidth = 8;
    static inline __attribute__((always_inline)) Vec Set1(double value) { return _mm512_set1_pd(value); }
    static inline __attribute__((always_inline)) Vec LoadU(const double* p) { return _mm512_loadu_pd(p); }
    static inline __attribute__((always_inline)) Vec Load(const double* p) { return _mm512_loadu_pd(p); }
    static inline __attribute__((always_inline)) void StoreU(double* p, Vec v) { _mm512_storeu_pd(p, v); }
    static inline __attribute__((always_inline)) Vec Add(Vec a, Vec b) { return _mm512_add_pd(a, b); }
    static inline __attribute__((always_inline)) Vec Sub(Vec a, Vec b) { return _mm512_sub_pd(a, b); }
    static inline __attribute__((always_inline)) Vec Mul(Vec a, Vec b) { return _mm512_mul_pd(a, b); }
};

}  // namespace
}  // namespace halvane

#include "analysis/BankLanes.inl"

namespace halvane {

void RunLanesAvx512(BandFilter* const* lanes, int laneCount, bool numerator, const int16_t* samples,
                    int sampleCount) {
    // Two vectors per pass, as on AVX2: more would fill more of the 32 registers but
    // run no faster, the multipliers being the limit. Four bands or fewer left over
    // run faster in one 256-bit register than in a mostly empty 512-bit one.
    const int rest = laneCount % Avx512Ops::kWidth;
    const int wide = rest <= 4 ? laneCount - rest : laneCount;
    if (wide > 0) RunLanes<Avx512Ops, 2>(lanes, wide, numerator, samples, sampleCount);
    if (wide < laneCount) RunLanesAvx2(lanes + wide, laneCount - wide, numerator, samples, sampleCount);
}

}  // namespace halvane

#endif
