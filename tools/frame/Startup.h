// The start both tools' main() make: standard output checked (a descriptor 1 that
// something else opens later must never receive the program's output), the arguments
// read, --help and --version answered; else the program's own run.
#ifndef HALVANE_TOOLS_STARTUP_H
#define HALVANE_TOOLS_STARTUP_H

#include <functional>
#include <string>

namespace tools {

constexpr int kExitUsage = 1;

struct Program {
    const char* name;     // "halvane-sync"
    const char* version;  // what --version prints after the name
    // Reads the arguments after the program's name; false with the reason in `error`.
    std::function<bool(int argc, const char* const* argv, std::string& error)> parse;
    // After parse: whether --help or --version was asked for.
    std::function<bool()> helpWanted, versionWanted;
    std::function<std::string()> usage;  // what --help prints
    std::function<int()> run;            // the program, once the arguments are read
    // Says `message` on standard error, after "NAME: ".
    std::function<void(const std::string& message)> complain;
};

// The exit status: the run's, or 1 for a usage error (with "Try 'NAME --help'."), or
// kExitWriteFailed when standard output is closed or cannot take --help's text.
int StartProgram(const Program& program, int argc, char** argv);

}  // namespace tools

#endif
