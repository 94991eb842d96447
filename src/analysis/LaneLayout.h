// The vector paths' own copy of a bank's bands: the passes a path runs, each band's
// coefficients and running state in the rows of its pass (laid out as BankKernels.h
// says). Kept from block to block, so that a block loads and stores whole vectors
// instead of gathering and scattering each field of each band; the records are
// brought up to date only when someone reads them. Above the kernels it runs, beneath
// the paths (BankPath.h) that say how to cut the bands into passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/BandFilter.h"
#include "analysis/BankKernels.h"

namespace halvane {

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
    // BytesFor(bandCount) bytes, made here so that a block allocates nothing. False,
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
