/*
 * Maps a device list and a user's wish to an index in that list, or to -1 for the system's default
 * capture device. Everything is read from the descriptions: fixed prefixes mark monitors,
 * loopbacks and applications, and the order of the entries tells the default output's entry from
 * the others. An index is a position in the very vector passed in, so it holds only for a list in
 * the same order. No state is kept between calls.
 */
#include "DeviceChoice.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>

namespace tools {

namespace {

// The cast matters for bytes above 127: where char is signed they are negative, and std::tolower
// is undefined for negative values other than EOF.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
    const auto found = std::search(text.begin(), text.end(), part.begin(), part.end(),
                                   [](char a, char b) { return Lower(a) == Lower(b); });
    return found != text.end();
}

// Nine digits at most keep std::stoi in ChooseDevice within a 32-bit int (999999999 is below
// 2147483647). A longer run of digits is searched for as text instead.
bool IsWholeNumber(const std::string& text) {
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

int DefaultDevice(const std::vector<std::string>& names) {
    // Windows lists the default output's loopback entry first among them, the Linux
    // sound server its default output's monitor first among the monitors.
    for (const char* prefix : {"Loopback: ", "Monitor of "}) {
        // The prefix is the outer loop, so a loopback at index 5 wins over a monitor at index 1.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (StartsWith(names[i], prefix)) return static_cast<int>(i);
    }
    return -1;
}

// Gives one kind for each name, at the same position. A "first seen" flag for each group, kept
// across the loop, decides between the default entry and another one.
std::vector<std::string> DeviceKinds(const std::vector<std::string>& names) {
#ifdef _WIN32
    // DirectSound lists the inputs in an order of its own.
    bool inputSeen = true;
#else
    bool inputSeen = false;
#endif
    bool monitorSeen = false, loopbackSeen = false;
    std::vector<std::string> kinds;
    for (const std::string& name : names) {
        if (StartsWith(name, "Monitor of ")) {
            kinds.push_back(monitorSeen ? "another output's monitor" : "the default output's monitor");
            monitorSeen = true;
        } else if (StartsWith(name, "Loopback: ")) {
            kinds.push_back(loopbackSeen ? "another output's loopback" : "the default output's loopback");
            loopbackSeen = true;
        } else if (IsApplication(name)) {
            kinds.push_back("an application");
        } else {
            kinds.push_back(inputSeen ? "an input" : kDefaultInput);
            inputSeen = true;
        }
    }
    return kinds;
}

bool ChooseDevice(const std::vector<std::string>& names, const std::string& wanted, int& index,
                  std::string& error) {
    if (wanted.empty()) {
        index = DefaultDevice(names);
        return true;
    }
    // This comparison heeds case: "Default" goes on to the search through the descriptions.
    if (wanted == kDefaultDevice) {
        index = -1;
        return true;
    }
    const int count = static_cast<int>(names.size());
    // Digits are an index before they are text, so "2" means entry 2 even if a description
    // contains a 2. An index past the end fails and is not tried as text.
    if (IsWholeNumber(wanted)) {
        const int number = std::stoi(wanted);
        if (number >= count) {
            error = "no capture device has index " + wanted + " (there " +
                    (count == 1 ? std::string("is 1 device") : "are " + std::to_string(count) + " devices") +
                    "; see --list)";
            return false;
        }
        index = number;
        return true;
    }
    for (int i = 0; i < count; ++i) {
        if (ContainsIgnoringCase(names[i], wanted)) {
            index = i;
            return true;
        }
    }
    error = "no capture device matches '" + wanted + "' (see --list)";
    return false;
}

bool IsApplication(const std::string& name) { return StartsWith(name, kApplicationPrefix); }

int ApplicationDevice(const std::vector<std::string>& names, const std::string& part) {
    // The prefix is cut off before the search; otherwise a part such as "app" would match every
    // application entry.
    const std::size_t skip = std::char_traits<char>::length(kApplicationPrefix);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (IsApplication(names[i]) && ContainsIgnoringCase(names[i].substr(skip), part)) return static_cast<int>(i);
    return -1;
}

}  // namespace tools
