// The vector paths' own copy of a bank's bands: the passes a path runs, each band's
// coefficients and running state in the rows of its pass. Kept from block to block,
// so that a block loads and stores whole vectors instead of gathering and scattering
// each field of each band; the records are brought up to date only when someone
// reads them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvane {

struct BandFilter;

// A pass is `vectors` vectors of one kernel's width, one band per lane, run together
// over the whole block by a kernel (BankKernels.h); its memory is kLaneRows rows of vectors x width doubles, row r lane l at
// rows[r * lanes + l], 64-byte aligned. A lane of no band is all zero and computes
// zeros (never denormals). Each row holds one field of BandFilter, or a value made
// from one, of each lane's band.
enum LaneRow : int {
    // Coefficients.
    kRowLowpassCoef,
    kRowOneMinusLowpassCoef,
    kRowA1,
    kRowA2,
    kRowInputGain,
    kRowStageGain,
    kRowZeroCoef,
    // Running state. Each two-step history is the older value, then the newer: the
    // kernels use the pair as a ring of two slots, one per sample parity.
    kRowLowpassState,
    kRowPower,
    kRowInput1Prev2,
    kRowInput1Prev1,
    kRowStage1Prev2,
    kRowStage1Prev1,
    kRowStage2Prev2,
    kRowStage2Prev1,
    kRowStage3Prev2,
    kRowStage3Prev1,
    kLaneRows
};

// The bands of a pass are those every band of a designed bank is between blocks:
// decimation 1, accumCount 0 and accum +0, so that each sample steps the cascade
// with the blocked sample d itself: 0 + d is d bit for bit, since x - lowpass, x a
// converted integer, is -0 only when rounding towards minus infinity, and then
// 0 + -0 is -0 too. The kernels neither read nor change those three fields. Bands
// of a pass all have the numerator (`numerator`) or all lack it; see HasNumerator.
// 1 <= vectors <= kMaxPassVectors, sampleCount >= 1.
using PassKernel = void (*)(double* rows, int vectors, bool numerator, const int16_t* samples, int sampleCount);
inline constexpr int kMaxPassVectors = 3;

// How a path cuts its bands into passes.
struct PassPlan {
    PassKernel kernel = nullptr;
    int width = 0;                // lanes per vector
    bool threeVectorTail = false;  // a last 2 x width + 1 to 3 x width bands in one pass of three vectors
    // A last `restWidth` bands or fewer go to this kernel's one-vector pass instead,
    // when it is set (a narrower register, where the full width would stand mostly empty).
    PassKernel restKernel = nullptr;
    int restWidth = 0;
};

class LaneLayout {
public:
    LaneLayout() = default;
    ~LaneLayout();
    LaneLayout(const LaneLayout&) = delete;
    LaneLayout& operator=(const LaneLayout&) = delete;

    // The memory for a bank of `bandCount` bands on any path, in one allocation of
    // BytesFor(bandCount) bytes, made here so that Process allocates nothing. False,
    // with no memory, when it is not there.
    bool Reserve(int bandCount);
    static size_t BytesFor(int bandCount);
    // Frees the memory and forgets any layout; the records must be current.
    void Release();

    // Lays out `bands` for the path `id` with `plan`, from the records: every band a
    // pass can take (see BankKernels.h), those with the numerator in passes apart from
    // those without, in index order; the rest stay on the records for the reference
    // loop. False when Reserve found no memory.
    bool Build(int id, const PassPlan& plan, const BandFilter* bands, int count);
    bool BuiltFor(int id) const { return built_ && id_ == id; }

    // Runs the block: the bands left on the records through the reference loop, the
    // passes through their kernels. The records of the laid-out bands fall behind.
    void Run(BandFilter* bands, const int16_t* samples, int sampleCount);
    // powers[i] = band i's power, for every band of the bank it was built for.
    void WritePowers(const BandFilter* bands, double* powers) const;

    // Brings the records of the laid-out bands up to date; the layout stays.
    void WriteBack(BandFilter* bands);
    // Brings the records up to date and forgets the layout.
    void Retire(BandFilter* bands);

private:
    struct Pass {
        double* rows;
        int32_t firstLane;  // its lanes' bands at laneBand_[firstLane ...]
        int16_t vectors;
        int16_t width;
        bool numerator;
        PassKernel kernel;
        int Lanes() const { return vectors * width; }
    };

    void AddPasses(const int32_t* order, int orderCount, bool numerator, const PassPlan& plan,
                   const BandFilter* bands);
    void AddPass(const int32_t* order, int taken, int vectors, int width, bool numerator, PassKernel kernel,
                 const BandFilter* bands);

    unsigned char* memory_ = nullptr;
    int capacity_ = 0;  // bands Reserve made room for
    bool built_ = false;
    bool behind_ = false;  // the records are older than the rows
    int id_ = 0;

    Pass* passes_ = nullptr;
    int passCount_ = 0;
    int32_t* laneBand_ = nullptr;  // per lane of every pass: its band, or -1
    int laneCount_ = 0;
    int32_t* onRecords_ = nullptr;  // bands the reference loop runs
    int onRecordsCount_ = 0;
    int32_t* order_ = nullptr;  // scratch for Build
    double* rows_ = nullptr;
    size_t rowsUsed_ = 0;  // doubles
};

}  // namespace halvane
