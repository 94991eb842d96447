// The vector kernel of the band bank, written once over a small set of vector
// operations (`Ops`) and included by each instruction set's translation unit, which
// supplies the operations. Everything here has internal linkage, so that code built
// for one extension is never merged with another's by the linker.
//
// Per lane the arithmetic is RunBandScalar's for a band with decimation 1, operation
// for operation; only the grouping of bands into lanes differs.
//
// Ops provides: type Vec; kWidth (lanes per Vec); Set1(double); LoadU(const double*)
// and StoreU(double*, Vec) on kWidth consecutive doubles, and Load(const double*) for
// addresses 16-byte aligned (so that SSE2 can fold the load into the arithmetic);
// Add, Sub, Mul. They and the helpers below are always inline: no vector is passed to
// or returned from a real call, where the Win64 ABI would put it in a stack slot not
// aligned for it.

#define HALVANE_LANES_INLINE inline __attribute__((always_inline))

namespace halvane {
namespace {

// One field of Ops::kWidth records, lane l from group[l].
template <class Ops>
HALVANE_LANES_INLINE typename Ops::Vec LoadField(BandFilter* const* group, double BandFilter::*member) {
    double values[Ops::kWidth];
    for (int l = 0; l < Ops::kWidth; ++l) values[l] = group[l]->*member;
    return Ops::LoadU(values);
}

template <class Ops>
HALVANE_LANES_INLINE void StoreField(BandFilter* const* group, double BandFilter::*member,
                                     typename Ops::Vec value) {
    double values[Ops::kWidth];
    Ops::StoreU(values, value);
    for (int l = 0; l < Ops::kWidth; ++l) group[l]->*member = values[l];
}

// One pass: V vectors of Ops::kWidth bands each, over the whole block.
//
// Two things keep the multipliers busy. The stages are skewed: one step runs the
// blocker and stage 1 on sample n, stage 2 on sample n - 1, stage 3 on n - 2 and the
// smoother on n - 3, so the work within a step is independent and the processor need
// not look samples ahead to overlap the recurrences. And each stage's output of two
// steps back lives in memory, in a ring of two slots (one per sample parity) written
// at sample n and read back at n + 2, off the critical path; a register for it as
// well would be one more than there are, and the compiler would spill a value that
// is on the critical path instead.
//
// kNumerator: every band of the pass has the numerator 1 - zeroCoef z^-2 on each
// stage. Stage 1 keeps its inputs in a ring like the outputs'; stage s + 1's input,
// y_s - zeroCoef y_s[n-2], is formed where y_s[n-2] is at hand, when stage s steps,
// and waits in v[s] for the next step. Without it the stages are all-pole and stage
// 1's inputs are kept for the last two samples only, for the records.
template <class Ops, int V, bool kNumerator>
void RunPass(BandFilter* const* lanes, const int16_t* samples, int sampleCount) {
    using Vec = typename Ops::Vec;
    constexpr int W = Ops::kWidth;
    constexpr int kLanes = V * W;

    // Coefficients, read from here by each use: memory operands cost no register.
    alignas(16) double c[kLanes], oneMinusC[kLanes], a1[kLanes], a2[kLanes], inputGain[kLanes],
        stageGain[kLanes], zero[kLanes];
    // ring[stage][parity]: the stage's latest output at a sample of that parity;
    // inputs[parity] the same for stage 1's input.
    alignas(16) double ring[3][2][kLanes], inputs[2][kLanes];
    Vec lowpass[V], y1[V], y2[V], y3[V], power[V];
    Vec v1[V], v2[V];  // the next inputs of stages 2 and 3 (kNumerator)

    const Vec one = Ops::Set1(1.0);
    for (int v = 0; v < V; ++v) {
        BandFilter* const* group = lanes + v * W;
        const int at = v * W;
        const Vec cv = LoadField<Ops>(group, &BandFilter::lowpassCoef);
        Ops::StoreU(c + at, cv);
        Ops::StoreU(oneMinusC + at, Ops::Sub(one, cv));
        Ops::StoreU(a1 + at, LoadField<Ops>(group, &BandFilter::a1));
        Ops::StoreU(a2 + at, LoadField<Ops>(group, &BandFilter::a2));
        Ops::StoreU(inputGain + at, LoadField<Ops>(group, &BandFilter::inputGain));
        Ops::StoreU(stageGain + at, LoadField<Ops>(group, &BandFilter::stageGain));
        if (kNumerator) Ops::StoreU(zero + at, LoadField<Ops>(group, &BandFilter::zeroCoef));
        lowpass[v] = LoadField<Ops>(group, &BandFilter::lowpassState);
        y1[v] = LoadField<Ops>(group, &BandFilter::stage1Prev1);
        y2[v] = LoadField<Ops>(group, &BandFilter::stage2Prev1);
        y3[v] = LoadField<Ops>(group, &BandFilter::stage3Prev1);
        power[v] = LoadField<Ops>(group, &BandFilter::power);
        v1[v] = v2[v] = Ops::Set1(0.0);  // formed before each use
        // Sample 0 reads slot 0 and sample 1 slot 1, each the value two steps back.
        Ops::StoreU(ring[0][0] + at, LoadField<Ops>(group, &BandFilter::stage1Prev2));
        Ops::StoreU(ring[1][0] + at, LoadField<Ops>(group, &BandFilter::stage2Prev2));
        Ops::StoreU(ring[2][0] + at, LoadField<Ops>(group, &BandFilter::stage3Prev2));
        Ops::StoreU(ring[0][1] + at, y1[v]);
        Ops::StoreU(ring[1][1] + at, y2[v]);
        Ops::StoreU(ring[2][1] + at, y3[v]);
        Ops::StoreU(inputs[0] + at, LoadField<Ops>(group, &BandFilter::input1Prev2));
        Ops::StoreU(inputs[1] + at, LoadField<Ops>(group, &BandFilter::input1Prev1));
    }
    const Vec powerNew = Ops::Set1(kPowerNew);
    const Vec powerKeep = Ops::Set1(kPowerKeep);

    // Step n; a stage whose sample lies outside the block sits the step out. Each
    // stage reads the previous stage's output before that stage moves on. keepInput:
    // store stage 1's input (always done with kNumerator).
    const auto step = [&](int n, bool first, bool second, bool third, bool smooth, bool keepInput)
        __attribute__((always_inline)) {
        const Vec x = Ops::Set1(first ? static_cast<double>(samples[n]) : 0.0);
        for (int v = 0; v < V; ++v) {
            const int at = v * W;
            if (smooth)
                power[v] =
                    Ops::Add(Ops::Mul(powerNew, Ops::Mul(y3[v], y3[v])), Ops::Mul(powerKeep, power[v]));
            if (third) {
                double* const back = ring[2][n & 1] + at;
                y3[v] = Ops::Add(Ops::Add(Ops::Mul(Ops::Load(a1 + at), y3[v]),
                                          Ops::Mul(Ops::Load(a2 + at), Ops::Load(back))),
                                 Ops::Mul(Ops::Load(stageGain + at), kNumerator ? v2[v] : y2[v]));
                Ops::StoreU(back, y3[v]);
            }
            if (second) {
                double* const back = ring[1][(n - 1) & 1] + at;
                const Vec y2Back = Ops::Load(back);
                y2[v] = Ops::Add(Ops::Add(Ops::Mul(Ops::Load(a1 + at), y2[v]), Ops::Mul(Ops::Load(a2 + at), y2Back)),
                                 Ops::Mul(Ops::Load(stageGain + at), kNumerator ? v1[v] : y1[v]));
                Ops::StoreU(back, y2[v]);
                if (kNumerator) v2[v] = Ops::Sub(y2[v], Ops::Mul(Ops::Load(zero + at), y2Back));
            }
            if (first) {
                lowpass[v] =
                    Ops::Add(Ops::Mul(Ops::Load(oneMinusC + at), x), Ops::Mul(Ops::Load(c + at), lowpass[v]));
                const Vec u = Ops::Sub(x, lowpass[v]);
                double* const inputBack = inputs[n & 1] + at;
                Vec in = u;
                if (kNumerator) in = Ops::Sub(u, Ops::Mul(Ops::Load(zero + at), Ops::Load(inputBack)));
                if (kNumerator || keepInput) Ops::StoreU(inputBack, u);
                double* const back = ring[0][n & 1] + at;
                const Vec y1Back = Ops::Load(back);
                y1[v] = Ops::Add(Ops::Add(Ops::Mul(Ops::Load(a1 + at), y1[v]), Ops::Mul(Ops::Load(a2 + at), y1Back)),
                                 Ops::Mul(Ops::Load(inputGain + at), in));
                Ops::StoreU(back, y1[v]);
                if (kNumerator) v1[v] = Ops::Sub(y1[v], Ops::Mul(Ops::Load(zero + at), y1Back));
            }
        }
    };
    // The records keep stage 1's last two inputs.
    const int keepFrom = sampleCount - 2;
    const auto partialStep = [&](int n) __attribute__((always_inline)) {
        step(n, n < sampleCount, n >= 1 && n - 1 < sampleCount, n >= 2 && n - 2 < sampleCount,
             n >= 3 && n - 3 < sampleCount, n >= keepFrom);
    };

    constexpr int kSkew = 3;  // steps from a sample entering stage 1 to leaving the smoother
    for (int n = 0; n < kSkew; ++n) partialStep(n);
    int n = kSkew;
    for (; n < keepFrom; ++n) step(n, true, true, true, true, false);
    for (; n < sampleCount; ++n) step(n, true, true, true, true, true);
    for (n = sampleCount > kSkew ? sampleCount : kSkew; n < sampleCount + kSkew; ++n) partialStep(n);

    // The slot the next sample would read holds the values two steps back.
    const int next = sampleCount & 1;
    for (int v = 0; v < V; ++v) {
        BandFilter* const* group = lanes + v * W;
        const int at = v * W;
        StoreField<Ops>(group, &BandFilter::lowpassState, lowpass[v]);
        StoreField<Ops>(group, &BandFilter::input1Prev1, Ops::Load(inputs[next ^ 1] + at));
        StoreField<Ops>(group, &BandFilter::input1Prev2, Ops::Load(inputs[next] + at));
        StoreField<Ops>(group, &BandFilter::stage1Out, y1[v]);
        StoreField<Ops>(group, &BandFilter::stage1Prev1, y1[v]);
        StoreField<Ops>(group, &BandFilter::stage1Prev2, Ops::Load(ring[0][next] + at));
        StoreField<Ops>(group, &BandFilter::stage2Out, y2[v]);
        StoreField<Ops>(group, &BandFilter::stage2Prev1, y2[v]);
        StoreField<Ops>(group, &BandFilter::stage2Prev2, Ops::Load(ring[1][next] + at));
        StoreField<Ops>(group, &BandFilter::stage3Out, y3[v]);
        StoreField<Ops>(group, &BandFilter::stage3Prev1, y3[v]);
        StoreField<Ops>(group, &BandFilter::stage3Prev2, Ops::Load(ring[2][next] + at));
        StoreField<Ops>(group, &BandFilter::power, power[v]);
    }
}

// One pass of the fewest vectors, at most V, that hold `vectors` vectors' lanes.
template <class Ops, int V, bool kNumerator>
void RunShortPass(int vectors, BandFilter* const* lanes, const int16_t* samples, int sampleCount) {
    if constexpr (V > 1) {
        if (vectors < V) {
            RunShortPass<Ops, V - 1, kNumerator>(vectors, lanes, samples, sampleCount);
            return;
        }
    }
    RunPass<Ops, V, kNumerator>(lanes, samples, sampleCount);
}

// All of `lanes` in passes of kPassVectors vectors; the rest in one last pass of as
// few vectors as hold it, the unused lanes of its last vector on a scratch record.
// The lanes' bands all have the numerator or all lack it.
template <class Ops, int kPassVectors, bool kNumerator>
void RunLanesOf(BandFilter* const* lanes, int laneCount, const int16_t* samples, int sampleCount) {
    constexpr int W = Ops::kWidth;
    constexpr int kPassLanes = kPassVectors * W;
    int done = 0;
    for (; laneCount - done >= kPassLanes; done += kPassLanes)
        RunPass<Ops, kPassVectors, kNumerator>(lanes + done, samples, sampleCount);
    const int rest = laneCount - done;
    if (rest == 0) return;

    BandFilter spare{};  // all zero: its lanes compute zeros, never denormals
    BandFilter* padded[kPassLanes];
    for (int l = 0; l < kPassLanes; ++l) padded[l] = l < rest ? lanes[done + l] : &spare;
    RunShortPass<Ops, kPassVectors, kNumerator>((rest + W - 1) / W, padded, samples, sampleCount);
}

template <class Ops, int kPassVectors>
void RunLanes(BandFilter* const* lanes, int laneCount, bool numerator, const int16_t* samples, int sampleCount) {
    if (numerator)
        RunLanesOf<Ops, kPassVectors, true>(lanes, laneCount, samples, sampleCount);
    else
        RunLanesOf<Ops, kPassVectors, false>(lanes, laneCount, samples, sampleCount);
}

}  // namespace
}  // namespace halvane

#undef HALVANE_LANES_INLINE
