#include "analysis/BankPath.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "analysis/BankKernels.h"
#include "analysis/OctaveBank.h"

namespace halvane {

namespace {

using LanesKernel = void (*)(BandFilter* const*, int, const int16_t*, int);

LanesKernel KernelOf(BankPath path) {
#if defined(HALVANE_X86_KERNELS)
    if (path == BankPath::Sse2) return &RunLanesSse2;
    if (path == BankPath::Avx2) return &RunLanesAvx2;
#else
    (void)path;
#endif
    return nullptr;
}

bool ProcessorHas(BankPath path) {
#if defined(HALVANE_X86_KERNELS)
    __builtin_cpu_init();
    // SSE2 is part of x86-64. The AVX2 test also checks that the system saves the
    // 256-bit registers.
    if (path == BankPath::Sse2) return true;
    if (path == BankPath::Avx2) return __builtin_cpu_supports("avx2") != 0;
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

    // Bands go to the lanes in batches in index order; a band whose record the
    // kernels do not cover runs alone on the reference loop.
    BandFilter* batch[kMaxKernelLanes];
    int batched = 0;
    for (int i = 0; i < bank.count; ++i) {
        BandFilter& b = bank.bands[i];
        if (!kernel || !FitsLanes(b)) {
            RunBandScalar(b, samples, sampleCount);
            continue;
        }
        batch[batched++] = &b;
        if (batched == kMaxKernelLanes) {
            kernel(batch, batched, samples, sampleCount);
            batched = 0;
        }
    }
    if (batched > 0) kernel(batch, batched, samples, sampleCount);

    for (int i = 0; i < bank.count; ++i) powers[i] = bank.bands[i].power;
}

}  // namespace halvane
