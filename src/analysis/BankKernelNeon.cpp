// The bank's kernel on 64-bit ARM: two bands per NEON register (AdvSIMD, present on
// every AArch64 processor). Built with -ffp-contract=off like everything else: ARM
// compilers otherwise fuse a multiply and an add into one fmla, whose results differ
// from the reference.
#include "analysis/BankKernels.h"

#if defined(HALVANE_ARM64_KERNELS)

#include <arm_neon.h>

namespace halvane {
namespace {

struct NeonOps {
    using Vec = float64x2_t;
    static constexpr int kWidth = kNeonWidth;
    static constexpr int kRegisters = 32;
    static inline __attribute__((always_inline)) Vec Set1(double value) { return vdupq_n_f64(value); }
    static inline __attribute__((always_inline)) Vec Load(const double* p) { return vld1q_f64(p); }
    static inline __attribute__((always_inline)) void Store(double* p, Vec v) { vst1q_f64(p, v); }
    static inline __attribute__((always_inline)) Vec Add(Vec a, Vec b) { return vaddq_f64(a, b); }
    static inline __attribute__((always_inline)) Vec Sub(Vec a, Vec b) { return vsubq_f64(a, b); }
    static inline __attribute__((always_inline)) Vec Mul(Vec a, Vec b) { return vmulq_f64(a, b); }
};

}  // namespace
}  // namespace halvane

#include "analysis/BankLanes.inl"

namespace halvane {

void RunPassNeon(double* rows, int vectors, bool numerator, const int16_t* samples, int sampleCount) {
    RunPassOf<NeonOps>(rows, vectors, numerator, samples, sampleCount);
}

}  // namespace halvane

#endif
