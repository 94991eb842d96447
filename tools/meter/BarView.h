// The bar display: one vertical bar per band with a cap at its recent peak, its label
// under it, a status line on top.
#ifndef HALVANE_METER_BAR_VIEW_H
#define HALVANE_METER_BAR_VIEW_H

#include <string>
#include <vector>

#include "Terminal.h"

namespace meter {

// Each bar's recent peak: it rises with the bar at once, holds a moment, then falls
// back slowly, as a cap the bar pushes up.
class PeakCaps {
public:
    static constexpr double kHoldSeconds = 0.4;
    static constexpr double kFallPerSecond = 0.5;  // of the full height

    explicit PeakCaps(int bars) : caps_(bars, 0.0), held_(bars, 0.0) {}

    void Update(const double* heights, double seconds);
    const double* Caps() const { return caps_.data(); }

private:
    std::vector<double> caps_;
    std::vector<double> held_;
};

class BarView {
public:
    // The most the view draws, whatever size it is given.
    static constexpr int kMostColumns = 1000;
    static constexpr int kMostRows = 500;

    explicit BarView(const std::vector<double>& bands);

    // The whole screen for `levels` (one per band, 0..1) with `caps` (one per band, or
    // null for none) at `size`, as text for a terminal that takes ANSI escape codes:
    // every row reached by moving the cursor to its start (no line feeds, so nothing
    // ever scrolls), overwritten and cleared to its end. Bars rise in eighths of a cell;
    // a cap shows as a thin line in the cell of its peak where the bar is lower. When
    // there are more bands than columns, the bands that fit are drawn and the status
    // line says so. At most kMostColumns by kMostRows are drawn, at the top left. Labels that do not fit side by side are staggered over up to three
    // rows.
    const std::string& Render(const double* levels, const double* caps, TerminalSize size, const std::string& status);

private:
    void MoveTo(int line);
    void AppendStatus(const std::string& status, int columns, int shown);
    void AppendBarRow(const double* levels, const double* caps, int shown, int slot, int barWidth,
                      int cellFromBottom, int height);
    void AppendLabelRow(int shown, int slot, int barWidth, int labelRows, int row, int columns);

    std::vector<std::string> labels_;
    std::size_t longestLabel_ = 0;
    std::string screen_;
    std::string line_;
};

// Appends one --plain line: each level clamped to 0..1, two decimals, separated by spaces.
void AppendPlainLine(const double* levels, int count, std::string& line);

// The first --plain line: '#' and each bar's label.
std::string PlainHeader(const std::vector<double>& bands);

}  // namespace meter

#endif
