// Levels as the meter shows them.
#ifndef HALVANE_METER_LEVELS_H
#define HALVANE_METER_LEVELS_H

#include <string>

namespace meter {

// The library's levels may lie a little outside 0..1 while its scale catches up;
// the meter shows them clamped. NaN shows as 0.
inline double ClampLevel(double level) { return level > 1 ? 1 : (level > 0 ? level : 0); }

// Appends one --plain line: each level clamped, two decimals, separated by spaces.
void AppendPlainLine(const double* levels, int count, std::string& line);

}  // namespace meter

#endif
