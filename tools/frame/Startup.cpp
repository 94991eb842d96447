/*
 * Turns an argument vector into an exit status, leaving the program-specific work to the callbacks
 * in Program; parse must run before the two Wanted queries, and help wins over version.
 */
#include "Startup.h"

#include <cstdio>

#include "Capture.h"
#include "Output.h"

namespace tools {

int StartProgram(const Program& program, int argc, char** argv) {
    std::string error;
    if (!OutputIsOpen(error)) {
        program.complain("cannot write to standard output: " + error);
        return kExitWriteFailed;
    }
    if (!program.parse(argc - 1, argv + 1, error)) {
        program.complain(error);
        std::fprintf(stderr, "Try '%s --help'.\n", program.name);
        return kExitUsage;
    }
    if (program.helpWanted()) {
        std::fputs(program.usage().c_str(), stdout);
    } else if (program.versionWanted()) {
        std::printf("%s %s\n", program.name, program.version);
    } else {
        return program.run();
    }
    // Printed text may still sit in stdio's buffer, so a failed write can first show here.
    if (!FlushStdout(error)) {
        program.complain("cannot write to standard output: " + error);
        return kExitWriteFailed;
    }
    return 0;
}

}  // namespace tools
