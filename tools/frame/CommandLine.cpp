#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tools {

bool ParseRate(const std::string& text, int& rate, std::string& error) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || *end != '\0' ||
        errno == ERANGE) {
        error = "--rate: not a whole number of Hz: '" + text + "'";
        return false;
    }
    if (value < kMinRate || value > kMaxRate) {
        error = "--rate: out of range (8000 to 384000 Hz): " + text;
        return false;
    }
    rate = static_cast<int>(value);
    return true;
}

bool ParseSeconds(const std::string& text, double& seconds, std::string& error) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos || *end != '\0' ||
        errno == ERANGE || !std::isfinite(value)) {
        error = "--seconds: not a number of seconds: '" + text + "'";
        return false;
    }
    if (value <= 0) {
        error = "--seconds: must be above 0: " + text;
        return false;
    }
    if (value > kMaxSeconds) {
        error = "--seconds: at most a year (31536000): " + text;
        return false;
    }
    seconds = value;
    return true;
}

bool ParseGate(const std::string& text, double& gate, std::string& error) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || text.find_first_not_of("0123456789.-") != std::string::npos || *end != '\0' ||
        errno == ERANGE || !std::isfinite(value)) {
        error = "--gate: not a level in dB: '" + text + "'";
        return false;
    }
    if (value < -200 || value > 0) {
        error = "--gate: out of range (-200 to 0 dB): " + text;
        return false;
    }
    gate = value;
    return true;
}

void SplitOption(const std::string& argument, std::string& name, std::string& value, bool& hasValue) {
    const std::string::size_type equals = argument.find('=');
    hasValue = argument.compare(0, 2, "--") == 0 && equals != std::string::npos;
    name = hasValue ? argument.substr(0, equals) : argument;
    value = hasValue ? argument.substr(equals + 1) : std::string();
}

}  // namespace tools
