// Band bank: one narrow resonator cascade per band centre frequency, turning
// blocks of 16-bit mono samples into one smoothed power per band.
#pragma once

#include <cstdint>

#include "analysis/BankPath.h"
#include "analysis/LaneLayout.h"

namespace halvane {

// One band's design and running state. Plain record; the bank owns them all.
struct BandFilter {
    double frequency;      // band centre in Hz, as given
    double normFrequency;  // centre in cycles per input sample, capped at 0.5, times decimation
    int32_t decimation;    // input samples per resonator step
    double lowpassCoef;    // pole of the low-frequency blocker
    double lowpassState;
    double accum;          // sum of blocked samples since the last resonator step
    int32_t accumCount;
    double stage1Out;
    double stage1Prev1;
    double stage1Prev2;
    double stage2Out;
    double stage2Prev1;
    double stage2Prev2;
    double stage3Out;
    double stage3Prev1;
    double stage3Prev2;
    double a1;         // 2 r cos(2 pi w), shared by the three stages
    double a2;         // -r^2
    double inputGain;  // gain into stage 1
    double stageGain;  // gain into stages 2 and 3: brings one stage's peak gain to 1
    double power;      // smoothed power of the stage 3 output
    // 10 log10 of the steady power a full-scale sine (amplitude 32767) at the centre
    // gives this design: the decibel reference. Set with the design; never processed.
    double fullScaleDb;
    // Each stage's numerator is 1 - zeroCoef z^-2: zeros at 0 Hz and half the rate for
    // 1, none for 0. A band whose zeroCoef compares equal to 0 runs the all-pole
    // stages, exactly as if the numerator were not there.
    double zeroCoef;
    double input1Prev1;  // stage 1's input one resonator step back
    double input1Prev2;  // and two steps back
    // Octaves between the -3 dB points the design was given, after narrowing; 0 for
    // the narrow design. Set with the design; never processed.
    double width;
};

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
    friend void ProcessBank(OctaveBank& bank, const int16_t* samples, int sampleCount, double* powers,
                            BankPath path);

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
