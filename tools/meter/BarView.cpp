/*
 * Turns band levels into text, either plain lines or a full screen of cursor moves and block
 * characters, and writes nothing to the terminal itself. Render divides the given size into a
 * status line, bar rows and label rows, then the Append methods add each row to one shared buffer
 * from the top down. Levels and caps pass through the same clamp and the same rounding to eighths
 * of a cell, so a cap and its bar agree on height. PeakCaps keeps its state between updates and is
 * fed separately.
 */
#include "BarView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Bands.h"

namespace meter {

namespace {

// U+2581..U+2587, a cell filled 1/8 to 7/8 from the bottom, and U+2588, a full cell.
const char* const kEighths[] = {"\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587"};
const char* const kFull = "\u2588";
// U+2594, a line along the top of a cell: a cap.
const char* const kCap = "\u2594";

// NaN fails both comparisons and comes out as 0, so the rounding to eighths further down always
// gets a finite number.
double Clamp(double level) { return level > 1 ? 1 : (level > 0 ? level : 0); }

constexpr char kClearToEnd[] = "\x1b[K";
constexpr char kReset[] = "\x1b[0m";

// Green for the lower part of the bars, yellow above 60 %, red above 85 %.
const char* ColourOf(int cellFromBottom, int height) {
    // The cell's top edge decides. With height 10, cells 0 to 5 are green (0.6 is not above 0.6),
    // 6 and 7 yellow, 8 and 9 red.
    const double top = static_cast<double>(cellFromBottom + 1) / height;
    if (top > 0.85) return "\x1b[31m";
    if (top > 0.6) return "\x1b[33m";
    return "\x1b[32m";
}

// Appends `text` cut to `columns` characters, counting UTF-8 sequences as one.
void AppendCut(const std::string& text, int columns, std::string& out) {
    int seen = 0;
    for (const char c : text) {
        // Only a byte that starts a character is counted, so the cut falls between characters and
        // never leaves half a sequence.
        const bool continuation = (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
        if (!continuation && ++seen > columns) break;
        out += c;
    }
}

}  // namespace

// `heights` needs one entry per cap. A bar that reaches its cap, even just equalling it, restarts
// the hold. The hold time is not reset while the cap falls, so the fall goes on with each update:
// at 0.025 s a step it is 0.0125 of the height, stopping at the bar.
void PeakCaps::Update(const double* heights, double seconds) {
    for (std::size_t i = 0; i < caps_.size(); ++i) {
        const double height = Clamp(heights[i]);
        if (height >= caps_[i]) {
            caps_[i] = height;
            held_[i] = 0;
        } else if ((held_[i] += seconds) > kHoldSeconds) {
            caps_[i] = std::max(height, caps_[i] - kFallPerSecond * seconds);
        }
    }
}

void AppendPlainLine(const double* levels, int count, std::string& line) {
    char number[8];
    for (int i = 0; i < count; ++i) {
        // Clamping also bounds the text: "0.00" to "1.00" fits the small buffer.
        std::snprintf(number, sizeof number, "%.2f", Clamp(levels[i]));
        if (i > 0) line += ' ';
        line += number;
    }
    line += '\n';
}

std::string PlainHeader(const std::vector<double>& bands) {
    std::string line = "#";
    for (const double hz : bands) line += " " + tools::BandLabel(hz);
    return line + "\n";
}

BarView::BarView(const std::vector<double>& bands) {
    for (const double hz : bands) {
        labels_.push_back(tools::BandLabel(hz));
        // Sizes are in bytes and later serve as columns, so the layout relies on labels of
        // one-byte characters.
        longestLabel_ = std::max(longestLabel_, labels_.back().size());
    }
}

const std::string& BarView::Render(const double* levels, const double* caps, TerminalSize size,
                                  const std::string& status) {
    // Whatever the terminal says: a size of 65535 x 65535 would need gigabytes.
    const int columns = std::clamp(size.columns, 1, kMostColumns);
    const int rows = std::clamp(size.rows, 1, kMostRows);
    const int bands = static_cast<int>(labels_.size());
    const int shown = std::min(bands, columns);
    // 10 bands in 80 columns give slots of 8, a bar of 7 and a gap of 1. At one column per slot
    // the gap goes. With no bands the test avoids a division by zero.
    const int slot = shown > 0 ? columns / shown : columns;
    const int barWidth = slot > 1 ? slot - 1 : 1;

    // Labels side by side need one blank between them; staggered over k rows, each has
    // k slots of room.
    int labelRows = 1;
    while (labelRows < 3 && static_cast<int>(longestLabel_) > labelRows * slot - 1) ++labelRows;
    // Labels give way first on a low screen: 3 rows leave one for labels, 2 rows keep the status
    // and one bar row, and 1 row shows the status alone.
    labelRows = std::min(labelRows, std::max(0, rows - 2));
    const int height = rows - 1 - labelRows;

    screen_.clear();
    int line = 1;
    MoveTo(line++);
    AppendStatus(status, columns, shown);
    for (int row = 0; row < height; ++row) {
        MoveTo(line++);
        AppendBarRow(levels, caps, shown, slot, barWidth, height - 1 - row, height);
    }
    for (int row = 0; row < labelRows; ++row) {
        MoveTo(line++);
        AppendLabelRow(shown, slot, barWidth, labelRows, row, columns);
    }
    // The reference is to a member that the next call overwrites.
    return screen_;
}

void BarView::MoveTo(int line) {
    char move[24];
    std::snprintf(move, sizeof move, "\x1b[%d;1H", line);
    screen_ += move;
}

void BarView::AppendStatus(const std::string& status, int columns, int shown) {
    std::string text = status;
    const int bands = static_cast<int>(labels_.size());
    if (shown < bands) text += "  (" + std::to_string(shown) + " of " + std::to_string(bands) + " bands fit)";
    screen_ += "\x1b[1m";
    AppendCut(text, columns, screen_);
    screen_ += kReset;
    screen_ += kClearToEnd;
}

void BarView::AppendBarRow(const double* levels, const double* caps, int shown, int slot, int barWidth,
                           int cellFromBottom, int height) {
    screen_ += ColourOf(cellFromBottom, height);
    for (int band = 0; band < shown; ++band) {
        // The bar's whole height in eighths, less what lies below this cell. Level 0.5 at height 5
        // is 20: cell 1 has 12 left and is full, cell 2 has 4 and is half filled, cell 3 has -4
        // and is blank.
        const long eighths = std::lround(Clamp(levels[band]) * height * 8);
        const long fill = eighths - 8L * cellFromBottom;
        const char* cell = fill >= 8 ? kFull : (fill <= 0 ? " " : kEighths[fill - 1]);
        if (caps && fill <= 0) {
            const long capEighths = std::lround(Clamp(caps[band]) * height * 8);
            // The cap goes in the cell holding its topmost eighth. Subtracting 1 keeps a peak on a
            // cell boundary in the lower cell, so a full-height cap (40 at height 5) lands in cell
            // 4, the top one, rather than past it.
            if (capEighths > 0 && (capEighths - 1) / 8 == cellFromBottom) cell = kCap;
        }
        for (int i = 0; i < barWidth; ++i) screen_ += cell;
        screen_.append(static_cast<std::size_t>(slot - barWidth), ' ');
    }
    screen_ += kReset;
    screen_ += kClearToEnd;
}

void BarView::AppendLabelRow(int shown, int slot, int barWidth, int labelRows, int row, int columns) {
    line_.assign(static_cast<std::size_t>(columns), ' ');
    const int room = std::max(1, labelRows * slot - 1);
    int nextFree = 0;
    // Each label row takes every labelRows-th band, starting at its own number: with three rows,
    // row 1 holds bands 1, 4, 7 and so on.
    for (int band = row; band < shown; band += labelRows) {
        const std::string& label = labels_[band];
        int length = std::min(static_cast<int>(label.size()), room);
        // Centred under its bar, but never over the previous label of this row.
        int start = std::max({band * slot + (barWidth - length) / 2, nextFree, 0});
        if (start >= columns) break;
        length = std::min(length, columns - start);
        line_.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(length), label, 0,
                      static_cast<std::size_t>(length));
        nextFree = start + length + 1;
    }
    // On a blank row the search returns npos, and npos + 1 wraps to 0, so the whole line is
    // erased.
    line_.erase(line_.find_last_not_of(' ') + 1);
    screen_ += line_;
    screen_ += kClearToEnd;
}

}  // namespace meter
