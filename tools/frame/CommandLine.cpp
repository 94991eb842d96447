/*
 * Turns the text of command-line options into checked values and enters the shared options in an
 * OptionTable. Each Add function stores a lambda that holds a reference to the caller's variable,
 * so applying the table writes straight into it, and the variable must live as long as the table
 * is applied. Number options go on to a Parse function, which assigns its output as the last step
 * before success, so a refused value leaves the earlier setting in place. SplitOption works on the
 * raw argument before any lookup, and OptionTable::Read calls it first.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tools {

bool ParseRate(const std::string& text, int& rate, std::string& error) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an ERANGE left by an earlier call
    // would refuse a good number.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The digit test refuses what strtol itself would accept, such as leading blanks or a sign, so
    // "-5" and "+8000" are reported as no whole number, not as out of range.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || *end != '\0' ||
        errno == ERANGE) {
        error = "--rate: not a whole number of Hz: '" + text + "'";
        return false;
    }
    // The range is checked while the value is still a long, so the cast to int below can't change
    // it. Both limits are accepted.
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
    // Without signs and letters in the set, "-1", "1e3", "inf" and "nan" all stop here. The end
    // pointer catches what the set lets through: for "1.2.3" strtod stops at ".3", and for "." it
    // converts nothing.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos || *end != '\0' ||
        errno == ERANGE || !std::isfinite(value)) {
        error = "--seconds: not a number of seconds: '" + text + "'";
        return false;
    }
    // Zero is spelled with permitted characters, so "0" and "0.0" get as far as this test.
    if (value <= 0) {
        error = "--seconds: must be above 0: " + text;
        return false;
    }
    // The limit itself passes: 31536000 is accepted and 31536000.5 is not.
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
    // The set has a minus sign because levels run below zero, but it allows one anywhere; "1-2" is
    // refused because strtod stops at "-2".
    if (text.empty() || text.find_first_not_of("0123456789.-") != std::string::npos || *end != '\0' ||
        errno == ERANGE || !std::isfinite(value)) {
        error = "--gate: not a level in dB: '" + text + "'";
        return false;
    }
    // Both ends belong to the range, so "-200" and "0" pass and "-200.5" fails. "-0" passes too,
    // since negative zero compares equal to zero.
    if (value < -200 || value > 0) {
        error = "--gate: out of range (-200 to 0 dB): " + text;
        return false;
    }
    gate = value;
    return true;
}

// The first '=' divides the argument, so "--device=a=b" gives the value "a=b", and "--device="
// gives an empty value with hasValue true. An argument without the two dashes stays whole as the
// name, even when it has a '='.
void SplitOption(const std::string& argument, std::string& name, std::string& value, bool& hasValue) {
    const std::string::size_type equals = argument.find('=');
    hasValue = argument.compare(0, 2, "--") == 0 && equals != std::string::npos;
    name = hasValue ? argument.substr(0, equals) : argument;
    value = hasValue ? argument.substr(equals + 1) : std::string();
}

void AddListAndDevice(OptionTable& table, bool& list, std::string& device) {
    // The assignment's result is also the applier's return value, so setting the flag reports
    // success. The false before the lambda is inFile, which keeps the option out of configuration
    // files.
    table.Add({"--list", "", OptionTable::Takes::Nothing, "",
               "list the capture devices with their index, and exit", false,
               [&list](const std::string&, bool, std::string&) { return list = true; }});
    table.Add({"--device", "", OptionTable::Takes::Value, "DEVICE",
               "capture from DEVICE: an index from --list, part of a\n"
               "description (any case; the first match wins), or\n"
               "'default' for the system's default capture device.\n"
               "Default: what the machine is playing (the monitor of\n"
               "the default output, or its loopback entry), where the\n"
               "device list has one; else the default capture device",
               true, [&device](const std::string& value, bool, std::string& error) {
                   // ChooseDevice takes an empty name to mean that none was given, so "--device="
                   // has to fail here to be told apart from leaving the option out.
                   if (value.empty()) {
                       error = "empty device name";
                       return false;
                   }
                   device = value;
                   return true;
               }});
}

void AddApp(OptionTable& table, std::string& app) {
    table.Add({"--app", "", OptionTable::Takes::Value, "NAME",
               "capture what one application plays: the first whose\n"
               "name contains NAME (any case), waiting until one plays,\n"
               "and following it from stream to stream (Linux, through\n"
               "a sound server; --list marks the applications)",
               true, [&app](const std::string& value, bool, std::string& error) {
                   // An empty part is found in any name that isn't empty, so ApplicationDevice
                   // would settle on the first such application.
                   if (value.empty()) {
                       error = "empty application name";
                       return false;
                   }
                   app = value;
                   return true;
               }});
}

void AddRate(OptionTable& table, int& rate) {
    table.Add({"--rate", "", OptionTable::Takes::Value, "HZ", "sample rate, 8000 to 384000 (default 44100)",
               true, [&rate](const std::string& value, bool, std::string& error) {
                   return ParseRate(value, rate, error);
               }});
}

void AddBands(OptionTable& table, std::vector<Bar>& bars, const std::string& help) {
    table.Add({"--bands", "", OptionTable::Takes::Value, "BANDS", help, true,
               [&bars](const std::string& value, bool, std::string& error) {
                   return ParseBands(value, bars, error);
               }});
}

void AddGate(OptionTable& table, double& gate, const std::string& help) {
    table.Add({"--gate", "", OptionTable::Takes::Value, "DB", help, true,
               [&gate](const std::string& value, bool, std::string& error) {
                   return ParseGate(value, gate, error);
               }});
}

void AddSeconds(OptionTable& table, double& seconds, const std::string& help) {
    table.Add({"--seconds", "", OptionTable::Takes::Value, "N", help, true,
               [&seconds](const std::string& value, bool, std::string& error) {
                   return ParseSeconds(value, seconds, error);
               }});
}

void AddVersionAndHelp(OptionTable& table, bool& version, bool& help) {
    table.Add({"--version", "", OptionTable::Takes::Nothing, "", "print the version and exit", false,
               [&version](const std::string&, bool, std::string&) { return version = true; }});
    table.Add({"--help", "-h", OptionTable::Takes::Nothing, "", "show this help and exit", false,
               [&help](const std::string&, bool, std::string&) { return help = true; }});
}

}  // namespace tools
