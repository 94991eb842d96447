/*
 * Turns the text of a band choice into bars with edges and a centre in Hz, and frequencies into
 * short labels. ParseBands tries the preset names first, then turns away text that does not look
 * like a list, and at last splits the list at its commas and has each entry checked by
 * ParseFrequency. Presets and lists, apart from the one with fixed edges, get their edges from
 * BarsAround. Nothing is shared between calls, and failures come back as false with a message.
 */
#include "Bands.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tools {

std::vector<double> OctaveBands() {
    return {31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
}

std::vector<double> ThirdOctaveBands() {
    return {25,   31.5, 40,   50,   63,   80,   100,  125,   160,   200,
            250,  315,  400,  500,  630,  800,  1000, 1250,  1600,  2000,
            2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};
}

namespace {

bool ParseFrequency(const std::string& item, double& hz, std::string& error) {
    const char* begin = item.c_str();
    char* end = nullptr;
    // strtod sets errno when a number is out of range but does not clear it on success, so an old
    // ERANGE would refuse a good entry. With it cleared, only a value such as 1e999 fails for that
    // reason.
    errno = 0;
    hz = std::strtod(begin, &end);
    // strtod also takes leading blanks, "inf", "nan" and hex: only plain decimals pass.
    const bool plain = !item.empty() && item.find_first_not_of("0123456789.eE+-") == std::string::npos;
    // The allowed characters can still form nonsense: "e" converts nothing, so `end` stays at
    // `begin`, and "1-2" stops at the minus sign.
    if (!plain || end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(hz)) {
        error = "not a frequency in Hz: '" + item + "'";
        return false;
    }
    if (hz <= 0) {
        error = "a band frequency must be above 0 Hz: '" + item + "'";
        return false;
    }
    return true;
}

// A list has a comma or starts like a number; anything else was meant as a preset.
bool LooksLikeList(const std::string& text) {
    // Blanks are skipped here though ParseFrequency refuses them, so " 63" is reported as a bad
    // frequency and not as an unknown preset.
    const std::string::size_type first = text.find_first_not_of(" \t");
    return text.find(',') != std::string::npos ||
           (first != std::string::npos && std::string("0123456789.+-").find(text[first]) != std::string::npos);
}

}  // namespace

std::vector<Bar> WledBars() {
    // Seventeen edges make sixteen bars, each ending where the next begins. The first runs from 43
    // to 86 Hz with its centre at about 60.8.
    static const double edges[] = {43,   86,   129,  216,  301,  430,  560,  818,  1120,
                                   1421, 1895, 2412, 3015, 3704, 4479, 7106, 9259};
    std::vector<Bar> bars;
    for (std::size_t i = 0; i + 1 < sizeof edges / sizeof edges[0]; ++i)
        bars.push_back({edges[i], std::sqrt(edges[i] * edges[i + 1]), edges[i + 1]});
    return bars;
}

std::vector<Bar> BarsAround(const std::vector<double>& centres, double widthOctaves) {
    std::vector<Bar> bars;
    // Half the width goes to each side as a ratio: one octave gives 1.414, so 1000 Hz spans about
    // 707 to 1414. A width of 0 gives 1 and leaves all three values equal.
    const double half = std::exp2(0.5 * widthOctaves);
    for (const double hz : centres) bars.push_back({hz / half, hz, hz * half});
    return bars;
}

std::vector<double> Centres(const std::vector<Bar>& bars) {
    std::vector<double> centres;
    for (const Bar& bar : bars) centres.push_back(bar.centre);
    return centres;
}

double WidthOctaves(const Bar& bar) { return bar.high > bar.low ? std::log2(bar.high / bar.low) : 0.0; }

bool ParseBands(const std::string& text, std::vector<Bar>& bars, std::string& error) {
    if (text == "octave") {
        bars = BarsAround(OctaveBands(), 1.0);
        return true;
    }
    if (text == "third") {
        bars = BarsAround(ThirdOctaveBands(), 1.0 / 3.0);
        return true;
    }
    if (text == "wled") {
        bars = WledBars();
        return true;
    }
    if (text.empty()) {
        error = "the band list is empty";
        return false;
    }
    if (!LooksLikeList(text)) {
        error = "unknown band preset '" + text + "' (presets: octave, third, wled; or a list such as 63,250,1000)";
        return false;
    }
    // Entries gather here first, so a bad one late in the list leaves `bars` untouched.
    std::vector<double> parsed;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type comma = text.find(',', start);
        // A trailing comma leaves `start` at the end of the text, where substr yields an empty
        // item, so "63," is refused just as "63,,250" is.
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        double hz = 0;
        if (item.empty()) {
            error = "an empty entry in the band list '" + text + "'";
            return false;
        }
        if (!ParseFrequency(item, hz, error)) return false;
        parsed.push_back(hz);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    bars = BarsAround(parsed, 0.0);
    return true;
}

std::string BandLabel(double hz) {
    char text[32];
    if (hz < 1000) {
        // Rounded down first, because the format alone would turn 31.5 into 32 and 999.6 into
        // 1000.
        std::snprintf(text, sizeof text, "%.0f", std::floor(hz));
        return text;
    }
    // Two decimals, then the trailing zeros and a bare point dropped: 3.15k, 12.5k, 16k.
    std::snprintf(text, sizeof text, "%.2f", hz / 1000);
    std::string label = text;
    while (label.back() == '0') label.pop_back();
    // The zeros stop at the point, so 10.00 becomes 10 and not 1.
    if (label.back() == '.') label.pop_back();
    return label + "k";
}

}  // namespace tools
