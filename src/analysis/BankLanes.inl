// The vector kernel of the band bank, written once over a small set of vector
// operations (`Ops`) and included by each instruction set's translation unit, which
// supplies the operations. Everything here has internal linkage, so that code built
// for one extension is never merged with another's by the linker.
//
// Per lane the arithmetic is RunBandScalar's for a band with decimation 1, operation
// for operation; only the grouping of bands into lanes differs.
//
// Ops provides: type Vec; kWidth (lanes per Vec); kRegisters (vector registers of the
// instruction set); Set1(double); Load(const double*) and Store(double*, Vec) on
// kWidth consecutive doubles at an address 16-byte aligned at least (so that SSE2 can
// fold a load into the arithmetic); Add, Sub, Mul. They and the lambdas below are
// always inline: no vector is passed to or returned from a real call, where the Win64
// ABI would put it in a stack slot not aligned for it.

#include <cstddef>
#include <cstdint>

namespace halvane {
namespace {

// One pass: V vectors of Ops::kWidth bands each, over the whole block, on the pass's
// rows (see BankKernels.h).
//
// Two things keep the multipliers busy. The stages are skewed: one step runs the
// blocker and stage 1 on sample n, stage 2 on sample n - 1, stage 3 on n - 2 and the
// smoother on n - 3, so the work within a step is independent and the processor need
// not look samples ahead to overlap the recurrences. And each stage's output of two
// steps back lives in memory, in the ring of two slots (one per sample parity) that
// its two history rows make, written at sample n and read back at n + 2, off the
// critical path; a register for it as well would be one more than there are, and
// the compiler would spill a value that is on the critical path instead.
//
// kNumerator: every band of the pass has the numerator 1 - zeroCoef z^-2 on each
// stage. Stage 1 keeps its inputs in a ring like the outputs'; stage s + 1's input,
// y_s - zeroCoef y_s[n-2], is formed where y_s[n-2] is at hand, when stage s steps,
// and waits in v[s] for the next step. Without it the stages are all-pole, and stage
// 1's inputs go to their ring only for the records (a store off the critical path).
template <class Ops, int V, bool kNumerator>
void RunPass(double* rows, const int16_t* samples, int sampleCount) {
    using Vec = typename Ops::Vec;
    constexpr int W = Ops::kWidth;
    constexpr int kLanes = V * W;
    const auto row = [rows](int r) __attribute__((always_inline)) { return rows + r * kLanes; };
    // Coefficients, copied where the compiler can see that nothing else writes them,
    // so that it may keep them in registers where it has them to spare (32 on
    // AVX-512) and read them from here by each use otherwise: memory operands cost no
    // register.
    alignas(64) double c[kLanes], oneMinusC[kLanes], a1[kLanes], a2[kLanes], inputGain[kLanes],
        stageGain[kLanes], zero[kLanes];
    for (int v = 0; v < V; ++v) {
        const int at = v * W;
        Ops::Store(c + at, Ops::Load(row(kRowLowpassCoef) + at));
        Ops::Store(oneMinusC + at, Ops::Load(row(kRowOneMinusLowpassCoef) + at));
        Ops::Store(a1 + at, Ops::Load(row(kRowA1) + at));
        Ops::Store(a2 + at, Ops::Load(row(kRowA2) + at));
        Ops::Store(inputGain + at, Ops::Load(row(kRowInputGain) + at));
        Ops::Store(stageGain + at, Ops::Load(row(kRowStageGain) + at));
        if (kNumerator) Ops::Store(zero + at, Ops::Load(row(kRowZeroCoef) + at));
    }
    // A ring of two slots per stage's output and for stage 1's input: the slot of a
    // sample's parity holds the latest value at a sample of that parity. Slot 0 is the
    // older value's row, what sample 0 reads; slot 1 the newer's.
    const auto slot = [rows](int olderRow, int parity) __attribute__((always_inline)) {
        return rows + olderRow * kLanes + static_cast<ptrdiff_t>(parity) * kLanes;
    };
    constexpr int ring[3] = {kRowStage1Prev2, kRowStage2Prev2, kRowStage3Prev2};
    constexpr int inputs = kRowInput1Prev2;

    Vec lowpass[V], y1[V], y2[V], y3[V], power[V];
    Vec v1[V], v2[V];  // the next inputs of stages 2 and 3 (kNumerator)
    for (int v = 0; v < V; ++v) {
        const int at = v * W;
        lowpass[v] = Ops::Load(row(kRowLowpassState) + at);
        power[v] = Ops::Load(row(kRowPower) + at);
        y1[v] = Ops::Load(slot(ring[0], 1) + at);
        y2[v] = Ops::Load(slot(ring[1], 1) + at);
        y3[v] = Ops::Load(slot(ring[2], 1) + at);
        v1[v] = v2[v] = Ops::Set1(0.0);  // formed before each use
    }
    const Vec powerNew = Ops::Set1(kPowerNew);
    const Vec powerKeep = Ops::Set1(kPowerKeep);

    // Step n; a stage whose sample lies outside the block sits the step out. Each
    // stage reads the previous stage's output before that stage moves on. parity is
    // n & 1, given as a constant where the caller knows it, so that every slot's
    // address is a constant offset.
    const auto step = [&](int n, int parity, bool first, bool second, bool third, bool smooth)
        __attribute__((always_inline)) {
        const Vec x = Ops::Set1(first ? static_cast<double>(samples[n]) : 0.0);
        for (int v = 0; v < V; ++v) {
            const int at = v * W;
            if (smooth)
                power[v] =
                    Ops::Add(Ops::Mul(powerNew, Ops::Mul(y3[v], y3[v])), Ops::Mul(powerKeep, power[v]));
            if (third) {
                double* const back = slot(ring[2], parity) + at;
                y3[v] = Ops::Add(Ops::Add(Ops::Mul(Ops::Load(a1 + at), y3[v]),
                                          Ops::Mul(Ops::Load(a2 + at), Ops::Load(back))),
                                 Ops::Mul(Ops::Load(stageGain + at), kNumerator ? v2[v] : y2[v]));
                Ops::Store(back, y3[v]);
            }
            if (second) {
                double* const back = slot(ring[1], parity ^ 1) + at;
                const Vec y2Back = Ops::Load(back);
                y2[v] = Ops::Add(Ops::Add(Ops::Mul(Ops::Load(a1 + at), y2[v]), Ops::Mul(Ops::Load(a2 + at), y2Back)),
                                 Ops::Mul(Ops::Load(stageGain + at), kNumerator ? v1[v] : y1[v]));
                Ops::Store(back, y2[v]);
                if (kNumerator) v2[v] = Ops::Sub(y2[v], Ops::Mul(Ops::Load(zero + at), y2Back));
            }
            if (first) {
                lowpass[v] =
                    Ops::Add(Ops::Mul(Ops::Load(oneMinusC + at), x), Ops::Mul(Ops::Load(c + at), lowpass[v]));
                const Vec u = Ops::Sub(x, lowpass[v]);
                double* const inputBack = slot(inputs, parity) + at;
                Vec in = u;
                if (kNumerator) in = Ops::Sub(u, Ops::Mul(Ops::Load(zero + at), Ops::Load(inputBack)));
                Ops::Store(inputBack, u);
                double* const back = slot(ring[0], parity) + at;
                const Vec y1Back = Ops::Load(back);
                y1[v] = Ops::Add(Ops::Add(Ops::Mul(Ops::Load(a1 + at), y1[v]), Ops::Mul(Ops::Load(a2 + at), y1Back)),
                                 Ops::Mul(Ops::Load(inputGain + at), in));
                Ops::Store(back, y1[v]);
                if (kNumerator) v1[v] = Ops::Sub(y1[v], Ops::Mul(Ops::Load(zero + at), y1Back));
            }
        }
    };
    const auto partialStep = [&](int n) __attribute__((always_inline)) {
        step(n, n & 1, n < sampleCount, n >= 1 && n - 1 < sampleCount, n >= 2 && n - 2 < sampleCount,
             n >= 3 && n - 3 < sampleCount);
    };

    // The skew's first and last steps, with constant flags where the block is long
    // enough: straight code, which counts at host frames of 150 samples.
    constexpr int kSkew = 3;  // steps from a sample entering stage 1 to leaving the smoother
    if (sampleCount >= kSkew) {
        step(0, 0, true, false, false, false);
        step(1, 1, true, true, false, false);
        step(2, 0, true, true, true, false);
    } else {
        for (int n = 0; n < kSkew; ++n) partialStep(n);
    }
    int n = kSkew;
    if constexpr (Ops::kRegisters >= 32) {
        // Two steps at a time, the parities constant. With 16 registers the compiler
        // would then spill recurrences.
        if (n < sampleCount) step(n++, 1, true, true, true, true);  // n is odd: the pairs start even
        for (; n + 1 < sampleCount; n += 2) {
            step(n, 0, true, true, true, true);
            step(n + 1, 1, true, true, true, true);
        }
    }
    for (; n < sampleCount; ++n) step(n, n & 1, true, true, true, true);
    if (sampleCount >= kSkew) {
        step(sampleCount, sampleCount & 1, false, true, true, true);
        step(sampleCount + 1, (sampleCount + 1) & 1, false, false, true, true);
        step(sampleCount + 2, sampleCount & 1, false, false, false, true);
    } else {
        for (n = kSkew; n < sampleCount + kSkew; ++n) partialStep(n);
    }

    // After an odd count the newer row of each ring holds the older value: swap back,
    // so that the rows always read older, newer.
    const bool odd = (sampleCount & 1) != 0;
    for (int v = 0; v < V; ++v) {
        const int at = v * W;
        Ops::Store(row(kRowLowpassState) + at, lowpass[v]);
        Ops::Store(row(kRowPower) + at, power[v]);
        const Vec latest[3] = {y1[v], y2[v], y3[v]};
        for (int stage = 0; stage < 3; ++stage) {
            if (odd) Ops::Store(slot(ring[stage], 0) + at, Ops::Load(slot(ring[stage], 1) + at));
            Ops::Store(slot(ring[stage], 1) + at, latest[stage]);
        }
        if (odd) {
            const Vec newer = Ops::Load(slot(inputs, 0) + at);
            Ops::Store(slot(inputs, 0) + at, Ops::Load(slot(inputs, 1) + at));
            Ops::Store(slot(inputs, 1) + at, newer);
        }
    }
}

// A pass of `vectors` vectors (1 to kMaxPassVectors), with or without the numerator.
template <class Ops>
void RunPassOf(double* rows, int vectors, bool numerator, const int16_t* samples, int sampleCount) {
    static_assert(kMaxPassVectors == 3, "one case per pass size");
    switch (vectors * 2 + (numerator ? 1 : 0)) {
        case 2:
            return RunPass<Ops, 1, false>(rows, samples, sampleCount);
        case 3:
            return RunPass<Ops, 1, true>(rows, samples, sampleCount);
        case 4:
            return RunPass<Ops, 2, false>(rows, samples, sampleCount);
        case 5:
            return RunPass<Ops, 2, true>(rows, samples, sampleCount);
        case 6:
            return RunPass<Ops, 3, false>(rows, samples, sampleCount);
        default:
            return RunPass<Ops, 3, true>(rows, samples, sampleCount);
    }
}

}  // namespace
}  // namespace halvane
