// The values of halvane-sync's --web and --web-origin.
#ifndef HALVANE_SYNC_WEB_OPTIONS_H
#define HALVANE_SYNC_WEB_OPTIONS_H

#include <string>

#include "Destination.h"

namespace tools::sync::web {

// Where the page is served unless a host is given: this machine alone.
constexpr const char* kDefaultWebHost = "127.0.0.1";

// Reads [HOST:]PORT, HOST as ParseDestination reads it. On failure returns false and
// says why in `error`.
bool ParseWebAddress(const std::string& text, Destination& at, std::string& error);

// Reads an origin as browsers send it, SCHEME://HOST[:PORT] (or "null", the origin of a
// page from a file), into the form it is compared in: the scheme and host in lower case.
bool ParseOrigin(const std::string& text, std::string& origin, std::string& error);

}  // namespace tools::sync::web

#endif
