#include "analysis/BankPath.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "analysis/BankKernels.h"
#include "analysis/OctaveBank.h"

#if defined(HALVANE_X86_KERNELS)
#include <cpuid.h>
#endif

namespace halvane {

namespace {

using LanesKernel = void (*)(BandFilter* const*, int, bool, const int16_t*, int);

LanesKernel KernelOf(BankPath path) {
#if defined(HALVANE_X86_KERNELS)
    if (path == BankPath::Sse2) return &RunLanesSse2;
    if (path == BankPath::Avx2) return &RunLanesAvx2;
    if (path == BankPath::Avx512) return &RunLanesAvx512;
#endif
#if defined(HALVANE_ARM64_KERNELS)
    if (path == BankPath::Neon) return &RunLanesNeon;
#endif
    (void)path;
    return nullptr;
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

// The state every band of a designed bank is in between blocks; see BankKernels.h.
bool FitsLanes(const BandFilter& b) {
    const double positiveZero = 0.0;
    return b.decimation == 1 && b.accumCount == 0 &&
           std::memcmp(&b.accum, &positiveZero, sizeof b.accum) == 0;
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
            s[static_cast<size_t>(p)] = p == BankPath::Scalar || (KernelOf(p) != nullptr && ProcessorHas(p));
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

void ProcessBank(OctaveBank& bank, const int16_t* samples, int sampleCount, double* powers, BankPath path) {
    const LanesKernel kernel = sampleCount > 0 && BankPathSupported(path) ? KernelOf(path) : nullptr;

    // Bands go to the lanes in batches in index order, those with the numerator apart
    // from those without, so that a batch of narrow bands runs the all-pole loop; a
    // band whose record the kernels do not cover runs alone on the reference loop.
    BandFilter* batch[2][kMaxKernelLanes];
    int batched[2] = {0, 0};
    for (int i = 0; i < bank.count; ++i) {
        BandFilter& b = bank.bands[i];
        if (!kernel || !FitsLanes(b)) {
            RunBandScalar(b, samples, sampleCount);
            continue;
        }
        const bool numerator = HasNumerator(b);
        batch[numerator][batched[numerator]++] = &b;
        if (batched[numerator] == kMaxKernelLanes) {
            kernel(batch[numerator], kMaxKernelLanes, numerator, samples, sampleCount);
            batched[numerator] = 0;
        }
    }
    for (int numerator = 0; numerator < 2; ++numerator)
        if (batched[numerator] > 0) kernel(batch[numerator], batched[numerator], numerator != 0, samples, sampleCount);

    for (int i = 0; i < bank.count; ++i) powers[i] = bank.bands[i].power;
}

}  // namespace halvane
