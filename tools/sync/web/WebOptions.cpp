/*
 * Turns the two option strings into a checked Destination and a lower-cased origin, putting the
 * default host before a bare port.
 */
#include "WebOptions.h"

namespace tools::sync::web {

bool ParseWebAddress(const std::string& text, Destination& at, std::string& error) {
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
        return ParseDestination(std::string(kDefaultWebHost) + ":" + text, true, 0, at, error);
    return ParseDestination(text, true, 0, at, error);
}

bool ParseOrigin(const std::string& text, std::string& origin, std::string& error) {
    origin.clear();
    for (const char c : text) origin += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (origin == "null") return true;
    const std::string::size_type scheme = origin.find("://");
    const bool schemeOk = scheme != std::string::npos && scheme > 0 &&
                          origin.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+.-") >= scheme;
    const std::string rest = schemeOk ? origin.substr(scheme + 3) : std::string();
    // The set has no '/', so an origin with a path or a trailing slash is refused.
    if (!schemeOk || rest.empty() ||
        rest.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-_:[]") != std::string::npos) {
        error = "not an origin (SCHEME://HOST[:PORT], as http://localhost:8000): '" + text + "'";
        return false;
    }
    return true;
}

}  // namespace tools::sync::web
