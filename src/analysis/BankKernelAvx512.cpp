// The bank's kernel on AVX-512F: eight bands per register. Built with -mavx512f, and
// never with fused multiply-add, whose results differ from the reference.
#include "analysis/BankKernels.h"

#if defined(HALVANE_X86_KERNELS)

#include <immintrin.h>

namespace halvane {
namespace {

struct Avx512Ops {
    using Vec = __m512d;
    static constexpr int kWidth = kAvx512Width;
    static constexpr int kRegisters = 32;
    static inline __attribute__((always_inline)) Vec Set1(double value) { return _mm512_set1_pd(value); }
    static inline __attribute__((always_inline)) Vec Load(const double* p) { return _mm512_loadu_pd(p); }
    static inline __attribute__((always_inline)) void Store(double* p, Vec v) { _mm512_storeu_pd(p, v); }
    static inline __attribute__((always_inline)) Vec Add(Vec a, Vec b) { return _mm512_add_pd(a, b); }
    static inline __attribute__((always_inline)) Vec Sub(Vec a, Vec b) { return _mm512_sub_pd(a, b); }
    static inline __attribute__((always_inline)) Vec Mul(Vec a, Vec b) { return _mm512_mul_pd(a, b); }
};

}  // namespace
}  // namespace halvane

#include "analysis/BankLanes.inl"

namespace halvane {

void RunPassAvx512(double* rows, int vectors, bool numerator, const int16_t* samples, int sampleCount) {
    RunPassOf<Avx512Ops>(rows, vectors, numerator, samples, sampleCount);
}

}  // namespace halvane

#endif
