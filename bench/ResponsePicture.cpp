/*
 * Draws panels of curves side by side as one SVG picture with a shared legend below them. The
 * whole document is first built in memory, each panel adding its grid, frame, labels and curves
 * through a helper that maps data values to pixels. It then goes to the file in one write, whose
 * outcome is the return value.
 */
#include "ResponsePicture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace halvane::bench {

namespace {

// All sizes are in pixels. The gap also holds the next panel's tick and axis labels, which reach
// left of its frame, and the bottom margin holds the tick labels, axis label and legend.
constexpr double kPanelWidth = 330, kPanelHeight = 240;
constexpr double kLeft = 60, kTop = 50, kGap = 70, kBottom = 90;

// Shortens whole thousands only: 2000 becomes "2k", while 1500 stays "1500".
std::string Number(double v) {
    char text[32];
    if (std::fabs(v) >= 1000 && std::fmod(v, 1000) == 0) std::snprintf(text, sizeof text, "%gk", v / 1000);
    else std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Covers text between tags. Quotes pass unchanged, so the result does not suit the single-quoted
// attributes used here.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

class PanelFrame {
public:
    PanelFrame(const Panel& p, double left, double top) : p_(p), left_(left), top_(top) {}

    double X(double x) const {
        // A logarithmic axis needs positive values and a positive xMin. From 125 to 8000, 1000
        // lies at log(8) / log(64) = 0.5, the middle of the panel.
        const double t = p_.logX ? std::log(x / p_.xMin) / std::log(p_.xMax / p_.xMin)
                                 : (x - p_.xMin) / (p_.xMax - p_.xMin);
        return left_ + t * kPanelWidth;
    }
    double Y(double y) const {
        // Values beyond the range are drawn on the panel's edge. The fraction is inverted in the
        // next step because SVG's y grows downwards.
        const double t = (std::clamp(y, p_.yMin, p_.yMax) - p_.yMin) / (p_.yMax - p_.yMin);
        return top_ + (1 - t) * kPanelHeight;
    }

    void Draw(std::ostream& svg) const {
        svg << "<text x='" << left_ + kPanelWidth / 2 << "' y='" << top_ - 12
            << "' text-anchor='middle' font-weight='bold'>" << Escape(p_.title) << "</text>\n";
        // Grid lines come before the curves because SVG paints later elements over earlier ones.
        for (double t : p_.xTicks) {
            svg << "<line x1='" << X(t) << "' y1='" << top_ << "' x2='" << X(t) << "' y2='" << top_ + kPanelHeight
                << "' stroke='#ddd'/>\n";
            svg << "<text x='" << X(t) << "' y='" << top_ + kPanelHeight + 16 << "' text-anchor='middle'>"
                << Number(t) << "</text>\n";
        }
        for (double t : p_.yTicks) {
            svg << "<line x1='" << left_ << "' y1='" << Y(t) << "' x2='" << left_ + kPanelWidth << "' y2='" << Y(t)
                << "' stroke='#ddd'/>\n";
            svg << "<text x='" << left_ - 6 << "' y='" << Y(t) + 4 << "' text-anchor='end'>" << Number(t)
                << "</text>\n";
        }
        svg << "<rect x='" << left_ << "' y='" << top_ << "' width='" << kPanelWidth << "' height='" << kPanelHeight
            << "' fill='none' stroke='#444'/>\n";
        svg << "<text x='" << left_ + kPanelWidth / 2 << "' y='" << top_ + kPanelHeight + 34
            << "' text-anchor='middle'>" << Escape(p_.xLabel) << "</text>\n";
        // Moving the origin first makes the text turn about its own anchor rather than the
        // picture's corner.
        svg << "<text transform='translate(" << left_ - 42 << "," << top_ + kPanelHeight / 2
            << ") rotate(-90)' text-anchor='middle'>" << Escape(p_.yLabel) << "</text>\n";
        for (const Curve& c : p_.curves) {
            svg << "<polyline fill='none' stroke-width='1.6' stroke='" << c.colour << "' points='";
            for (size_t i = 0; i < c.x.size(); ++i) {
                // X does not clamp, so points outside the range are dropped here, as are values
                // that are not finite, such as the dB of zero power. The line then joins the
                // remaining neighbours directly.
                if (c.x[i] < p_.xMin || c.x[i] > p_.xMax || !std::isfinite(c.y[i])) continue;
                svg << X(c.x[i]) << "," << Y(c.y[i]) << " ";
            }
            svg << "'/>\n";
        }
    }

private:
    // A reference, so the panel must outlive the frame.
    const Panel& p_;
    double left_, top_;
};

}  // namespace

bool WritePicture(const std::string& path, const std::string& title, const std::vector<Panel>& panels) {
    const double width = kLeft + static_cast<double>(panels.size()) * (kPanelWidth + kGap);
    const double height = kTop + kPanelHeight + kBottom;
    std::ostringstream svg;
    // Five significant digits keep a tenth of a pixel for coordinates below 10000.
    svg.precision(5);
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height
        << "' font-family='sans-serif' font-size='11'>\n";
    svg << "<rect width='100%' height='100%' fill='white'/>\n";
    svg << "<text x='" << kLeft << "' y='18' font-size='13' font-weight='bold'>" << Escape(title) << "</text>\n";
    for (size_t i = 0; i < panels.size(); ++i)
        PanelFrame(panels[i], kLeft + static_cast<double>(i) * (kPanelWidth + kGap), kTop).Draw(svg);
    // The legend is taken from the first panel alone, so the other panels need the same colours
    // for the same labels.
    if (!panels.empty()) {
        double x = kLeft;
        const double y = kTop + kPanelHeight + 64;
        for (const Curve& c : panels[0].curves) {
            svg << "<line x1='" << x << "' y1='" << y - 4 << "' x2='" << x + 24 << "' y2='" << y - 4
                << "' stroke-width='2' stroke='" << c.colour << "'/>\n";
            svg << "<text x='" << x + 30 << "' y='" << y << "'>" << Escape(c.label) << "</text>\n";
            // Advances by the 30 pixels before the text, 20 of spacing and an estimated 6 per
            // character: 110 for a label of 10.
            x += 50 + 6 * static_cast<double>(c.label.size());
        }
    }
    svg << "</svg>\n";
    std::ofstream file(path);
    file << svg.str();
    // If the file could not be opened, the write does nothing and this returns false.
    return static_cast<bool>(file);
}

}  // namespace halvane::bench
