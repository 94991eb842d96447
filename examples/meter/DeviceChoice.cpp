/*
 * Turns the text given for a device into an index in the listed names. An empty text goes to
 * DefaultDevice, a short run of digits is taken as an index, and other text is searched for in
 * each name in turn. Only a failed lookup sets the error message.
 */
#include "DeviceChoice.h"

#include <algorithm>
#include <cctype>

namespace meter {

namespace {

// tolower is undefined for negative values other than EOF, which a plain char can hold for
// non-ASCII bytes.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
    const auto found = std::search(text.begin(), text.end(), part.begin(), part.end(),
                                   [](char a, char b) { return Lower(a) == Lower(b); });
    return found != text.end();
}

bool IsWholeNumber(const std::string& text) {
    // Nine digits at most keep std::stoi within a 32-bit int; longer digit strings are matched as
    // text.
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

int DefaultDevice(const std::vector<std::string>& names) {
#ifdef _WIN32
    // What the computer plays: the loopback entries follow the capture devices, the
    // default output's first.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].rfind("Loopback: ", 0) == 0) return static_cast<int>(i);
#else
    (void)names;
#endif
    return -1;
}

bool ChooseDevice(const std::vector<std::string>& names, const std::string& wanted, int& index,
                  std::string& error) {
    if (wanted.empty()) {
        index = DefaultDevice(names);
        return true;
    }
    const int count = static_cast<int>(names.size());
    if (IsWholeNumber(wanted)) {
        const int number = std::stoi(wanted);
        // With 3 devices, 2 passes and 3 fails without a text search.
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

}  // namespace meter
