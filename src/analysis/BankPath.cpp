#include "analysis/BankPath.h"

#include <array>
#include <atomic>
#include <cstddef>

#include "analysis/BankKernels.h"

#if defined(HALVANE_X86_KERNELS)
#include <cpuid.h>
#endif

namespace halvane {

namespace {

// How each vector path cuts a bank into passes; no kernel for a path not built in.
PassPlan PlanOf(BankPath path) {
    PassPlan plan;
#if defined(HALVANE_X86_KERNELS)
    // Passes of two vectors: enough independent work to fill the multipliers, few
    // enough registers that no recurrence is spilled.
    if (path == BankPath::Sse2) {
        plan.kernel = &RunPassSse2;
        plan.width = kSse2Width;
    }
    if (path == BankPath::Avx2) {
        plan.kernel = &RunPassAvx2;
        plan.width = kAvx2Width;
    }
    // Two vectors, as on AVX2: more would fill more of the 32 registers but run no
    // faster, the multipliers being the limit; but a last three vectors' bands run
    // faster in one pass than in two and one alone, and four bands or fewer left over
    // faster in one 256-bit register than in a mostly empty 512-bit one.
    if (path == BankPath::Avx512) {
        plan.kernel = &RunPassAvx512;
        plan.width = kAvx512Width;
        plan.threeVectorTail = true;
        plan.restKernel = &RunPassAvx2;
        plan.restWidth = kAvx2Width;
    }
#endif
#if defined(HALVANE_ARM64_KERNELS)
    // Two vectors per pass, as on x86: independent work for the multipliers while
    // each recurrence waits on its previous step.
    if (path == BankPath::Neon) {
        plan.kernel = &RunPassNeon;
        plan.width = kNeonWidth;
    }
#endif
    (void)path;
    return plan;
}

#if defined(HALVANE_X86_KERNELS)
// AVX-512F needs the processor's feature bit and a system that saves the opmask and
// all 32 512-bit registers on a context switch (XCR0 bits 5 to 7, with the SSE and
// AVX state of bits 1 and 2); without the latter the first 512-bit instruction faults.
bool Avx512Usable() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    constexpr unsigned kOsxsave = 1u << 27;  // CPUID.1:ECX, XGETBV enabled by the system
    if ((ecx & kOsxsave) == 0) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    constexpr unsigned kAvx512f = 1u << 16;  // CPUID.(7,0):EBX
    if ((ebx & kAvx512f) == 0) return false;
    unsigned xcr0Low = 0, xcr0High = 0;
    // In assembly, so that this unit needs no -mxsave (the intrinsic does).
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0u));
    (void)xcr0High;
    constexpr unsigned kZmmState = 0xe6;  // SSE, AVX, opmask, ZMM0-15 upper halves, ZMM16-31
    return (xcr0Low & kZmmState) == kZmmState;
}
#endif

bool ProcessorHas(BankPath path) {
#if defined(HALVANE_X86_KERNELS)
    __builtin_cpu_init();
    // SSE2 is part of x86-64. The AVX2 test also checks that the system saves the
    // 256-bit registers.
    if (path == BankPath::Sse2) return true;
    if (path == BankPath::Avx2) return __builtin_cpu_supports("avx2") != 0;
    if (path == BankPath::Avx512) return __builtin_cpu_supports("avx2") != 0 && Avx512Usable();
#endif
#if defined(HALVANE_ARM64_KERNELS)
    if (path == BankPath::Neon) return true;  // part of AArch64
#endif
    return path == BankPath::Scalar;
}

}  // namespace

const char* BankPathName(BankPath path) {
    switch (path) {
        case BankPath::Scalar:
            return "scalar";
        case BankPath::Sse2:
            return "sse2";
        case BankPath::Avx2:
            return "avx2";
        case BankPath::Avx512:
            return "avx512";
        case BankPath::Neon:
            return "neon";
    }
    return "unknown";
}

bool BankPathSupported(BankPath path) {
    constexpr size_t kPaths = sizeof kBankPaths / sizeof kBankPaths[0];
    // Asked once per path: the answer cannot change while the process runs.
    static const std::array<bool, kPaths> supported = [] {
        std::array<bool, kPaths> s{};
        for (BankPath p : kBankPaths)
            s[static_cast<size_t>(p)] = p == BankPath::Scalar || (PlanOf(p).kernel != nullptr && ProcessorHas(p));
        return s;
    }();
    const auto index = static_cast<size_t>(path);
    return index < kPaths && supported[index];
}

BankPath BestBankPath() {
    static const BankPath best = [] {
        BankPath chosen = BankPath::Scalar;
        for (BankPath path : kBankPaths)
            if (BankPathSupported(path)) chosen = path;
        return chosen;
    }();
    return best;
}

namespace {

// -1 until a test chooses; then the chosen path's value. Atomic so that a test may
// choose while analyzers run on other threads.
std::atomic<int> gChosenForTests{-1};

}  // namespace

BankPath ChosenBankPath() {
    const int chosen = gChosenForTests.load(std::memory_order_relaxed);
    return chosen < 0 ? BestBankPath() : static_cast<BankPath>(chosen);
}

void ChooseBankPathForTests(BankPath path) {
    gChosenForTests.store(static_cast<int>(path), std::memory_order_relaxed);
}

void RunBands(BankPath path, LaneLayout& lanes, BandFilter* bands, int count, const int16_t* samples,
              int sampleCount, double* powers) {
    const bool vectors = path != BankPath::Scalar && BankPathSupported(path);
    // Another path's layout (or none) goes back to the records, and this path's is
    // made from them; both only when the path changes, or after the records were edited.
    const int id = static_cast<int>(path);
    if (vectors && !lanes.BuiltFor(id)) {
        lanes.Retire(bands);
        lanes.Build(id, PlanOf(path), bands, count);
    }
    if (!vectors || !lanes.BuiltFor(id)) {
        lanes.Retire(bands);
        for (int i = 0; i < count; ++i) RunBandScalar(bands[i], samples, sampleCount);
        for (int i = 0; i < count; ++i) powers[i] = bands[i].power;
        return;
    }
    lanes.Run(bands, samples, sampleCount);
    lanes.WritePowers(bands, powers);
}

}  // namespace halvane
