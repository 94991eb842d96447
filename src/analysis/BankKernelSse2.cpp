// The bank's kernel on SSE2: two bands per register. Built with -msse2 (the x86-64
// baseline) and never with fused multiply-add.
#include "analysis/BankKernels.h"

#if defined(HALVANE_X86_KERNELS)

#include <emmintrin.h>

namespace halvane {
namespace {

struct Sse2Ops {
    using Vec = __m128d;
    static constexpr int kWidth = 2;
    static inline __attribute__((always_inline)) Vec Set1(double value) { return _mm_set1_pd(value); }
    static inline __attribute__((always_inline)) Vec LoadU(const double* p) { return _mm_loadu_pd(p); }
    static inline __attribute__((always_inline)) Vec Load(const double* p) { return _mm_load_pd(p); }
    static inline __attribute__((always_inline)) void StoreU(double* p, Vec v) { _mm_storeu_pd(p, v); }
    static inline __attribute__((always_inline)) Vec Add(Vec a, Vec b) { return _mm_add_pd(a, b); }
    static inline __attribute__((always_inline)) Vec Sub(Vec a, Vec b) { return _mm_sub_pd(a, b); }
    static inline __attribute__((always_inline)) Vec Mul(Vec a, Vec b) { return _mm_mul_pd(a, b); }
};

}  // namespace
}  // namespace halvane

#include "analysis/BankLanes.inl"

namespace halvane {

void RunLanesSse2(BandFilter* const* lanes, int laneCount, bool numerator, const int16_t* samples,
                  int sampleCount) {
    // Two vectors per pass: enough independent work to fill the multipliers, few
    // enough registers that no recurrence is spilled.
    RunLanes<Sse2Ops, 2>(lanes, laneCount, numerator, samples, sampleCount);
}

}  // namespace halvane

#endif
