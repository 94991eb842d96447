// The bar display: one vertical bar per band, its label under it, a status line on top.
#ifndef HALVANE_METER_BAR_VIEW_H
#define HALVANE_METER_BAR_VIEW_H

#include <string>
#include <vector>

#include "Terminal.h"

namespace meter {

class BarView {
public:
    explicit BarView(const std::vector<double>& bands);

    // The whole screen for `levels` (one per band) at `size`, as text for a terminal
    // that takes ANSI escape codes: every row reached by moving the cursor to its start
    // (no line feeds, so nothing ever scrolls), overwritten and cleared to its end.
    // Bars rise in eighths of a cell. When there are more bands than columns, the
    // bands that fit are drawn and the status line says so. Labels that do not fit
    // side by side are staggered over up to three rows.
    const std::string& Render(const double* levels, TerminalSize size, const std::string& status);

private:
    void MoveTo(int line);
    void AppendStatus(const std::string& status, int columns, int shown);
    void AppendBarRow(const double* levels, int shown, int slot, int barWidth, int cellFromBottom, int height);
    void AppendLabelRow(int shown, int slot, int barWidth, int labelRows, int row, int columns);

    std::vector<std::string> labels_;
    std::size_t longestLabel_ = 0;
    std::string screen_;
    std::string line_;
};

}  // namespace meter

#endif
