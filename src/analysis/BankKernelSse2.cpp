// The bank's kernel on SSE2: two bands per register. Built with -msse2 (the x86-64
// baseline) and never with fused multiply-add.
#include "analysis/BankKernels.h"

#if defined(HALVANE_X86_KERNELS)

#include <emmintrin.h>

namespace halvane {
namespace {

struct Sse2Ops {
    using Vec = __m128d;
    static constexpr int kWidth = kSse2Width;
    static constexpr int kRegisters = 16;
    static inline __attribute__((always_inline)) Vec Set1(double value) { return _mm_set1_pd(value); }
    static inline __attribute__((always_inline)) Vec Load(const double* p) { return _mm_load_pd(p); }
    static inline __attribute__((always_inline)) void Store(double* p, Vec v) { _mm_storeu_pd(p, v); }
    static inline __attribute__((always_inline)) Vec Add(Vec a, Vec b) { return _mm_add_pd(a, b); }
    static inline __attribute__((always_inline)) Vec Sub(Vec a, Vec b) { return _mm_sub_pd(a, b); }
    static inline __attribute__((always_inline)) Vec Mul(Vec a, Vec b) { return _mm_mul_pd(a, b); }
};

}  // namespace
}  // namespace halvane

#include "analysis/BankLanes.inl"

namespace halvane {

void RunPassSse2(double* rows, int vectors, bool numerator, const int16_t* samples, int sampleCount) {
    RunPassOf<Sse2Ops>(rows, vectors, numerator, samples, sampleCount);
}

}  // namespace halvane

#endif
