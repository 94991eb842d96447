/*
 * Builds the JSON text of one levels update. LevelsMessage writes the members in a fixed order,
 * passing its floating-point values through Bounded and then AppendNumber, so that NaN and
 * infinity never reach the text. The device name goes through JsonString, which replaces invalid
 * UTF-8 and escapes what JSON does not allow in a string.
 */
#include "LevelsMessage.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tools::sync::web {

namespace {

constexpr double kFloorDecibels = -200;

// A fixed-point number with `decimals` digits after the point, trailing zeros dropped.
// printf's, as GCC 10's library (the wheels' toolchain) has no std::to_chars for
// floating point; the program never leaves the C locale, so the point is always '.'.
void AppendNumber(std::string& out, double value, int decimals) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%.*f", decimals, value);
    const char* end = length > 0 && length < static_cast<int>(sizeof text) ? text + length : text;
    // A failed or truncated print becomes 0, which keeps the message valid JSON.
    if (end == text) {
        out += '0';
        return;
    }
    // Zeros are dropped only behind a point: "0.5000" becomes "0.5" and "1.0000" becomes "1",
    // while a text without a point, such as "100", keeps its zeros. The point itself stops the
    // loop below. A value of -0.04 at one decimal prints as "-0.0" and is cut to "-0", hence the
    // last check.
    const char* point = text;
    while (point < end && *point != '.') ++point;
    if (point < end) {
        while (end[-1] == '0') --end;
        if (end[-1] == '.') --end;
    }
    // -0 reads as 0.
    if (end - text == 2 && text[0] == '-' && text[1] == '0') {
        out += '0';
        return;
    }
    out.append(text, static_cast<std::size_t>(end - text));
}

double Bounded(double value, double low, double high) {
    // NaN fails both comparisons below and would come out unchanged, so it is caught first.
    if (std::isnan(value)) return low;
    return value < low ? low : value > high ? high : value;
}

void AppendArray(std::string& out, const char* name, const std::vector<double>& values, double low,
                 double high, int decimals) {
    // The leading comma means an array can only follow another member, never open the object.
    out += ",\"";
    out += name;
    out += "\":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        AppendNumber(out, Bounded(values[i], low, high), decimals);
    }
    out += ']';
}

// The length of the valid UTF-8 sequence at `text[at]`, or 0 when there is none.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    // Unsigned, because a plain char may be negative from 0x80 up and would fail the range checks.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    std::uint32_t point;
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 are left out, as they could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
        // Each following byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
        point = (point << 6) | (byte(at + i) & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    static const std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast is indexed by length: E0 80 80 decodes to 0, below the 0x800 that three bytes need,
    // and is refused.
    if (point < kLeast[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return 0;
    return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) {
            // U+FFFD stands in for one bad byte, and reading resumes at the next: E2 82 followed
            // by "A" gives two of them and then the "A".
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        const char c = text[i];
        if (length > 1) {
            out.append(text, i, length);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
        i += length;
    }
    return out + "\"";
}

std::string LevelsMessage(const LevelsUpdate& update, const StreamOpening* opening) {
    std::string out;
    out.reserve(64 + 16 * update.bands.size() + (opening ? 16 * opening->centres.size() : 0));
    out += "{\"seq\":";
    out += std::to_string(update.seq);
    out += ",\"t\":";
    AppendNumber(out, Bounded(update.seconds, 0, 1e12), 3);
    AppendArray(out, "bands", update.bands, 0, 1, 4);
    AppendArray(out, "dbfs", update.decibels, kFloorDecibels, 200, 1);
    out += ",\"level\":";
    AppendNumber(out, Bounded(update.level, 0, 1), 4);
    out += update.beat ? ",\"beat\":1" : ",\"beat\":0";
    out += update.lost ? ",\"lost\":1" : ",\"lost\":0";
    // Centres and device do not change between updates, so only a message with the opening carries
    // them.
    if (opening) {
        AppendArray(out, "centres", opening->centres, 0, 1e9, 1);
        out += ",\"device\":";
        out += JsonString(opening->device);
    }
    out += '}';
    return out;
}

}  // namespace tools::sync::web
