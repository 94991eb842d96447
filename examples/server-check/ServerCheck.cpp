// halvane-server-check: whether a sound server answers, asked the way the library
// asks it (its own connection: the server the environment or the user's
// configuration names, never one started for the question, within the library's
// connection timeout).
//
//   halvane-server-check
//
// Exit status 0 when a server answers, 1 when none does. Prints nothing.
#include "platform/pulse/PulseConnection.h"

int main(int argc, char**) {
    if (argc != 1) return 2;
    halvane::pulse::PulseConnection connection;
    return connection.Open() ? 0 : 1;
}
