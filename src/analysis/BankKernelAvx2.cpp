// The bank's kernel on AVX2: four bands per register. Built with -mavx2, and never
// with fused multiply-add, whose results differ from the reference.
#include "analysis/BankKernels.h"

#if defined(HALVANE_X86_KERNELS)

#include <immintrin.h>

namespace halvane {
namespace {

struct Avx2Ops {
    using Vec = __m256d;
    static constexpr int kWidth = kAvx2Width;
    static constexpr int kRegisters = 16;
    static inline __attribute__((always_inline)) Vec Set1(double value) { return _mm256_set1_pd(value); }
    static inline __attribute__((always_inline)) Vec Load(const double* p) { return _mm256_loadu_pd(p); }
    static inline __attribute__((always_inline)) void Store(double* p, Vec v) { _mm256_storeu_pd(p, v); }
    static inline __attribute__((always_inline)) Vec Add(Vec a, Vec b) { return _mm256_add_pd(a, b); }
    static inline __attribute__((always_inline)) Vec Sub(Vec a, Vec b) { return _mm256_sub_pd(a, b); }
    static inline __attribute__((always_inline)) Vec Mul(Vec a, Vec b) { return _mm256_mul_pd(a, b); }
};

}  // namespace
}  // namespace halvane

#include "analysis/BankLanes.inl"

namespace halvane {

void RunPassAvx2(double* rows, int vectors, bool numerator, const int16_t* samples, int sampleCount) {
    RunPassOf<Avx2Ops>(rows, vectors, numerator, samples, sampleCount);
}

}  // namespace halvane

#endif
