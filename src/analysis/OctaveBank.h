// The band bank: one resonator cascade (BandFilter.h) per band centre frequency,
// turning blocks of 16-bit mono samples into one smoothed power per band. Its bands
// are not octaves: it designs bands of any width from kMinWidth to kMaxWidth octaves
// and, by default, the narrow design, about a fourteenth of an octave wide, whose
// width follows from the centre alone. The top of the analysis: it designs the records and runs
// them on a path (BankPath.h), which runs the kernels over them or over their lanes.
#pragma once

#include <cstdint>

#include "analysis/BandFilter.h"
#include "analysis/BankPath.h"
#include "analysis/LaneLayout.h"

namespace halvane {

class OctaveBank {
public:
    OctaveBank() = default;
    virtual ~OctaveBank();

    OctaveBank(const OctaveBank&) = delete;
    OctaveBank& operator=(const OctaveBank&) = delete;

    // Discards the current bands and designs `bandCount` fresh ones for `frequencies`
    // (Hz) at `sampleRate` (Hz), all running state zero. A count of 0 or less, or an
    // allocation failure, leaves the bank empty.
    // `widths`, when not null, gives each band's width in octaves between its -3 dB
    // points, each 0 or ServedWidth; a width of 0 keeps the narrow design. A band whose
    // upper edge would pass kHighestEdge of the rate is narrowed about its centre until
    // the edge lies there, and takes the narrow design where that leaves less than
    // kMinWidth (centres above about 0.445 of the rate) or its centre is 0 Hz.
    void Init(const double* frequencies, double sampleRate, int bandCount, const double* widths = nullptr);

    // The highest upper edge of a band given a width, as a fraction of the rate.
    static constexpr double kHighestEdge = 0.45;
    // The width a band centred at `normFrequency` cycles per sample is designed with
    // when given `width`: narrowed as Init says, 0 for the narrow design.
    static double DesignedWidth(double normFrequency, double width);

    // Widths a band can be given: 0 (the narrow design), or kMinWidth..kMaxWidth.
    static constexpr double kMinWidth = 0.02;
    static constexpr double kMaxWidth = 2.0;
    static bool ServedWidth(double width) { return width == 0.0 || (width >= kMinWidth && width <= kMaxWidth); }

    // Runs every band over `sampleCount` samples and writes each band's power after
    // the block to powers[0..count-1]. A count of 0 or less changes no state.
    void Process(const int16_t* samples, int sampleCount, double* powers);
    // The same on `path` instead of the chosen one (ChosenBankPath), for the tests and
    // benchmarks that compare paths; a path that is not supported runs as Scalar.
    void Process(const int16_t* samples, int sampleCount, double* powers, BankPath path);

    // The decibel reference of band `index` (0 <= index < count): see BandFilter.
    double FullScaleDb(int index) const { return bands[index].fullScaleDb; }

    // The `count` band records, null when empty, brought up to date first: the vector
    // paths keep their bands' running state in a layout of their own from block to
    // block. The array lives until the next Init; its running state is current until
    // the next Process.
    const BandFilter* Bands() const;
    // The same, to change: the next Process takes the records as they are then.
    BandFilter* EditBands();

    int32_t count = 0;

private:
    void DesignBand(int index);
    // DesignBand's coefficients: the narrow design, whose radius follows from the
    // centre alone, and the width design, false when no design was found for the width.
    void DesignNarrowBand(BandFilter& band);
    bool DesignWidthBand(BandFilter& band);
    void Clear();

    BandFilter* bands = nullptr;
    // The vector paths' copy of the bands; changes when the records are read.
    mutable LaneLayout lanes;
};

}  // namespace halvane
