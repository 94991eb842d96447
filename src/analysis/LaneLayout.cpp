/*
 * Holds one block of memory in which band records are copied out into rows, one lane per band, and
 * copied back on request. Reserve makes the memory, Build sorts the bands into passes and loads
 * their rows, Run advances them block after block, and WritePowers reads the results straight from
 * the rows. After Run the rows, not the records, hold the current state of the laid-out bands, and
 * behind_ remembers that. Retire or WriteBack must therefore come before a new Build or a Release,
 * both of which drop the rows without saving them.
 */
#include "analysis/LaneLayout.h"

#include <cstring>
#include <limits>
#include <new>

namespace halvane {

namespace {

// Padding lanes: each of the two kinds of pass (with and without the numerator) ends
// in at most one pass with unused lanes, fewer than the widest vector's lanes.
constexpr int kPaddingLanes = 2 * 16;
constexpr size_t kRowAlignment = 64;  // bytes; every pass's rows start at a multiple
constexpr size_t kAlignmentDoubles = kRowAlignment / sizeof(double);

// Upper bounds for any plan, shared by BytesFor and Reserve so that the size asked for and the
// pointers carved from it agree. For 10 bands: 12 passes, 42 lanes, and 42 x 17 + 12 x 8 = 810
// doubles.
struct Sizes {
    size_t passes, lanes, rowDoubles;
};

Sizes SizesFor(int bandCount) {
    const auto n = static_cast<size_t>(bandCount);
    // A pass takes at least one band; each pass's rows may start up to one alignment
    // step after the previous pass's end.
    const size_t passes = n + 2;
    const size_t lanes = n + kPaddingLanes;
    return {passes, lanes, lanes * kLaneRows + passes * kAlignmentDoubles};
}

// The state every band of a designed bank is in between blocks; see BankKernels.h.
bool FitsPass(const BandFilter& b) {
    // Compared by bytes because == would also accept -0.0, while the kernels stand on an accum of
    // exactly +0.
    const double positiveZero = 0.0;
    return b.decimation == 1 && b.accumCount == 0 && std::memcmp(&b.accum, &positiveZero, sizeof b.accum) == 0;
}

}  // namespace

LaneLayout::~LaneLayout() { delete[] memory_; }

// Returns 0 both for a bank without bands and for a count too large to size; Reserve tells the two
// apart by the sign of the count.
size_t LaneLayout::BytesFor(int bandCount) {
    if (bandCount <= 0) return 0;
    // Per band, with its share of the padding and of the pass records: well below
    // this bound, which keeps the sum below from overflowing.
    constexpr size_t kBytesPerBandBound = 1024;
    constexpr size_t kFixedBound = 1 << 16;
    if (static_cast<size_t>(bandCount) > (std::numeric_limits<size_t>::max() - kFixedBound) / kBytesPerBandBound)
        return 0;
    const Sizes s = SizesFor(bandCount);
    return kRowAlignment + s.rowDoubles * sizeof(double) + s.passes * sizeof(Pass) +
           (s.lanes + 2 * static_cast<size_t>(bandCount)) * sizeof(int32_t);
}

// Any earlier memory and layout go first, so a failure leaves the object empty with capacity_ 0. A
// count of zero or less succeeds without memory.
bool LaneLayout::Reserve(int bandCount) {
    Release();
    const size_t bytes = BytesFor(bandCount);
    if (bytes == 0) return bandCount <= 0;
    memory_ = new (std::nothrow) unsigned char[bytes];
    if (!memory_) return false;
    capacity_ = bandCount;

    const Sizes s = SizesFor(bandCount);
    const auto base = reinterpret_cast<uintptr_t>(memory_);
    // Rounds up to the next multiple of 64: a base ending in 0x10 moves on 48 bytes to one ending
    // in 0x40. The skip is at most 63 bytes, covered by the extra kRowAlignment in BytesFor.
    const uintptr_t aligned = (base + kRowAlignment - 1) & ~static_cast<uintptr_t>(kRowAlignment - 1);
    unsigned char* at = memory_ + (aligned - base);
    // The parts follow one another by falling alignment, doubles, then Pass records, then 32-bit
    // integers, so none needs padding before it. The order must match the sum in BytesFor.
    rows_ = reinterpret_cast<double*>(at);
    at += s.rowDoubles * sizeof(double);
    passes_ = reinterpret_cast<Pass*>(at);
    at += s.passes * sizeof(Pass);
    laneBand_ = reinterpret_cast<int32_t*>(at);
    onRecords_ = laneBand_ + s.lanes;
    order_ = onRecords_ + bandCount;
    return true;
}

void LaneLayout::Release() {
    delete[] memory_;
    memory_ = nullptr;
    capacity_ = 0;
    built_ = behind_ = false;
    passes_ = nullptr;
    passCount_ = laneCount_ = onRecordsCount_ = 0;
    laneBand_ = onRecords_ = order_ = nullptr;
    rows_ = nullptr;
    rowsUsed_ = 0;
}

bool LaneLayout::Build(int id, const PassPlan& plan, const BandFilter* bands, int count) {
    // Cleared before the capacity check, so after a failed Build BuiltFor is false and RunBands
    // falls back to the reference loop.
    built_ = behind_ = false;
    passCount_ = laneCount_ = onRecordsCount_ = 0;
    rowsUsed_ = 0;
    if (count > 0 && (!memory_ || count > capacity_)) return false;

    int withoutCount = 0;
    for (int i = 0; i < count; ++i) {
        if (!FitsPass(bands[i]))
            onRecords_[onRecordsCount_++] = i;
        else if (!HasNumerator(bands[i]))
            order_[withoutCount++] = i;
    }
    AddPasses(order_, withoutCount, false, plan, bands);
    // order_ can be filled again from the start because AddPass has already copied the first
    // group's indices into laneBand_.
    int withCount = 0;
    for (int i = 0; i < count; ++i)
        if (FitsPass(bands[i]) && HasNumerator(bands[i])) order_[withCount++] = i;
    AddPasses(order_, withCount, true, plan, bands);

    id_ = id;
    built_ = true;
    return true;
}

// Passes of two vectors; then the last bands in as few vectors as hold them, with
// three allowed where the plan says so (two vectors and a lone one would leave the
// lone one's recurrences waiting on their own latency).
void LaneLayout::AddPasses(const int32_t* order, int orderCount, bool numerator, const PassPlan& plan,
                           const BandFilter* bands) {
    const int w = plan.width;
    const int tail = plan.threeVectorTail ? 3 : 2;
    int done = 0;
    // With w = 8, a three-vector tail and restWidth 4, 43 bands are cut into 16, 16 and 11, the
    // last in two vectors with five empty lanes; 20 bands take one pass of three vectors; 3 bands
    // take one four-lane vector of restKernel.
    while (done < orderCount) {
        const int left = orderCount - done;
        int vectors = 2;
        int width = w;
        PassKernel kernel = plan.kernel;
        if (left <= tail * w) {
            vectors = (left + w - 1) / w;
            if (vectors == 1 && plan.restKernel && left <= plan.restWidth) {
                kernel = plan.restKernel;
                width = plan.restWidth;
            }
        }
        const int taken = left < vectors * width ? left : vectors * width;
        AddPass(order + done, taken, vectors, width, numerator, kernel, bands);
        done += taken;
    }
}

void LaneLayout::AddPass(const int32_t* order, int taken, int vectors, int width, bool numerator,
                         PassKernel kernel, const BandFilter* bands) {
    Pass& pass = passes_[passCount_++];
    // Rounds up to a multiple of 8 doubles: after a pass of 4 lanes x 17 rows, 68 becomes 72. As
    // rows_ is itself aligned, every pass starts on a 64-byte boundary.
    rowsUsed_ = (rowsUsed_ + kAlignmentDoubles - 1) / kAlignmentDoubles * kAlignmentDoubles;
    pass.rows = rows_ + rowsUsed_;
    pass.firstLane = laneCount_;
    pass.vectors = static_cast<int16_t>(vectors);
    pass.width = static_cast<int16_t>(width);
    pass.numerator = numerator;
    pass.kernel = kernel;
    const int lanes = pass.Lanes();
    rowsUsed_ += static_cast<size_t>(lanes) * kLaneRows;
    laneCount_ += lanes;

    double* const rows = pass.rows;
    std::memset(rows, 0, static_cast<size_t>(lanes) * kLaneRows * sizeof(double));
    for (int l = 0; l < lanes; ++l) {
        int32_t& band = laneBand_[pass.firstLane + l];
        // The -1 marks a padding lane, which WritePowers and WriteBack skip; its rows stay at the
        // zeros just set.
        band = l < taken ? order[l] : -1;
        if (band < 0) continue;
        const BandFilter& b = bands[band];
        // A row spans all vectors of the pass: with 8 lanes, kRowA1 (row 2) of lane 5 is at 2 x 8
        // + 5 = 21.
        const auto set = [rows, lanes, l](int row, double value) { rows[row * lanes + l] = value; };
        set(kRowLowpassCoef, b.lowpassCoef);
        set(kRowOneMinusLowpassCoef, 1.0 - b.lowpassCoef);
        set(kRowA1, b.a1);
        set(kRowA2, b.a2);
        set(kRowInputGain, b.inputGain);
        set(kRowStageGain, b.stageGain);
        set(kRowZeroCoef, b.zeroCoef);
        set(kRowLowpassState, b.lowpassState);
        set(kRowPower, b.power);
        set(kRowInput1Prev2, b.input1Prev2);
        set(kRowInput1Prev1, b.input1Prev1);
        set(kRowStage1Prev2, b.stage1Prev2);
        set(kRowStage1Prev1, b.stage1Prev1);
        set(kRowStage2Prev2, b.stage2Prev2);
        set(kRowStage2Prev1, b.stage2Prev1);
        set(kRowStage3Prev2, b.stage3Prev2);
        set(kRowStage3Prev1, b.stage3Prev1);
    }
}

void LaneLayout::Run(BandFilter* bands, const int16_t* samples, int sampleCount) {
    // The kernels require at least one sample.
    if (sampleCount <= 0) return;
    for (int i = 0; i < onRecordsCount_; ++i) RunBandScalar(bands[onRecords_[i]], samples, sampleCount);
    for (int p = 0; p < passCount_; ++p) {
        const Pass& pass = passes_[p];
        pass.kernel(pass.rows, pass.vectors, pass.numerator, samples, sampleCount);
    }
    behind_ = behind_ || passCount_ > 0;
}

// Lanes are grouped by numerator, so laneBand_ puts each power back at its band's own index. The
// records need no WriteBack first.
void LaneLayout::WritePowers(const BandFilter* bands, double* powers) const {
    for (int i = 0; i < onRecordsCount_; ++i) powers[onRecords_[i]] = bands[onRecords_[i]].power;
    for (int p = 0; p < passCount_; ++p) {
        const Pass& pass = passes_[p];
        const int lanes = pass.Lanes();
        const double* const power = pass.rows + kRowPower * lanes;
        const int32_t* const band = laneBand_ + pass.firstLane;
        for (int l = 0; l < lanes; ++l)
            if (band[l] >= 0) powers[band[l]] = power[l];
    }
}

void LaneLayout::WriteBack(BandFilter* bands) {
    // With nothing run since the last copy, the rows must not overwrite records that may have been
    // edited meanwhile.
    if (!behind_) return;
    for (int p = 0; p < passCount_; ++p) {
        const Pass& pass = passes_[p];
        const int lanes = pass.Lanes();
        const double* const rows = pass.rows;
        for (int l = 0; l < lanes; ++l) {
            const int32_t band = laneBand_[pass.firstLane + l];
            if (band < 0) continue;
            BandFilter& b = bands[band];
            const auto get = [rows, lanes, l](int row) { return rows[row * lanes + l]; };
            b.lowpassState = get(kRowLowpassState);
            b.power = get(kRowPower);
            b.input1Prev2 = get(kRowInput1Prev2);
            b.input1Prev1 = get(kRowInput1Prev1);
            b.stage1Prev2 = get(kRowStage1Prev2);
            // The stage outputs have no rows: between blocks each equals its stage's newest
            // history value, as RunBand leaves them too. Coefficients are not copied back, since
            // only the state moves.
            b.stage1Prev1 = b.stage1Out = get(kRowStage1Prev1);
            b.stage2Prev2 = get(kRowStage2Prev2);
            b.stage2Prev1 = b.stage2Out = get(kRowStage2Prev1);
            b.stage3Prev2 = get(kRowStage3Prev2);
            b.stage3Prev1 = b.stage3Out = get(kRowStage3Prev1);
        }
    }
    behind_ = false;
}

void LaneLayout::Retire(BandFilter* bands) {
    // Must precede the reset, because WriteBack walks passCount_ passes. The memory stays for the
    // next Build, and on a layout never built this touches no record.
    WriteBack(bands);
    built_ = false;
    passCount_ = laneCount_ = onRecordsCount_ = 0;
}

}  // namespace halvane
