// An SVG of curves in panels, drawn by hand: enough for the response picture.
#pragma once

#include <string>
#include <vector>

namespace halvane::bench {

struct Curve {
    std::string label;
    std::string colour;
    std::vector<double> x, y;
};

struct Panel {
    std::string title;
    std::string xLabel, yLabel;
    double xMin, xMax, yMin, yMax;
    bool logX;
    std::vector<double> xTicks, yTicks;
    std::vector<Curve> curves;
};

// Panels side by side, one legend (the first panel's labels) below them. False when
// the file cannot be written.
bool WritePicture(const std::string& path, const std::string& title, const std::vector<Panel>& panels);

}  // namespace halvane::bench
