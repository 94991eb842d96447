#include "SyncBands.h"

#include <cmath>

namespace tools {

namespace {

// The bars ending at or below this are one band of their width: WLED's channels up to
// 216-301 Hz, where narrow bands would take 46 ms to half power.
constexpr double kWideUpToHz = 310.0;
constexpr double kBroadbandWidth = 2.0;  // the widest band the library serves
constexpr double kLowestHz = 20.0;
constexpr double kGridWidth = 0.4;  // a little wider than the grid's third-octave steps
constexpr double kGridLowestHz = 45.0;
constexpr double kPeakTopHz = 11025.0;  // WLED's receiver clamps the peak there

}  // namespace

SyncBands PlanSyncBands(const std::vector<Bar>& bars, double sampleRate) {
    SyncBands plan{BarBands(bars, BarAnalysis::BassWide, sampleRate, kWideUpToHz), -1, {}, {}, 0};
    // A kick's fundamental lies between about 45 and 90 Hz: a band two octaves wide
    // there reaches half power within about 10 ms, and its power wanders less in noise
    // than a narrower one's.
    plan.beatBand = plan.bands.AddBand(63.0, 2.0);

    // Just below 0.45 of the rate, so the library never narrows the top one.
    const double top = 0.449 * sampleRate;
    for (double high = top; high > kLowestHz; high /= 4.0) {
        const double hz = high / 2.0;
        plan.broadband.push_back({hz, kBroadbandWidth, plan.bands.AddBand(hz, kBroadbandWidth)});
    }

    plan.peakLimitHz = std::fmin(kPeakTopHz, 0.45 * sampleRate);
    for (int n = -14;; ++n) {
        const double hz = 1000.0 * std::exp2(n / 3.0);
        if (hz < kGridLowestHz) continue;
        if (hz >= 0.45 * sampleRate) break;
        plan.peakGrid.push_back({hz, kGridWidth, plan.bands.AddBand(hz, kGridWidth)});
        // One band past the limit, so that a tone just below it lies between two bands.
        if (hz > plan.peakLimitHz) break;
    }
    return plan;
}

}  // namespace tools
