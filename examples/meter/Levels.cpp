/*
 * Turns an array of levels into one appended text line.
 */
#include "Levels.h"

#include <cstdio>

namespace meter {

void AppendPlainLine(const double* levels, int count, std::string& line) {
    // Clamped values print as four characters, such as 0.37, so eight suffice.
    char number[8];
    for (int i = 0; i < count; ++i) {
        std::snprintf(number, sizeof number, "%.2f", ClampLevel(levels[i]));
        if (i > 0) line += ' ';
        line += number;
    }
    line += '\n';
}

}  // namespace meter
