// What the meter needs of the terminal, on POSIX systems and Windows.
#ifndef HALVANE_METER_TERMINAL_H
#define HALVANE_METER_TERMINAL_H

#include <memory>
#include <string>

#include "Output.h"

namespace meter {

struct TerminalSize {
    int columns;
    int rows;
};

// True when standard output is a terminal (a console on Windows).
bool OutputIsTerminal();

// False where the terminal is known to take no escape codes: TERM unset, empty or
// "dumb" (on POSIX systems; a Windows console is asked when the screen is set up).
bool TerminalTakesEscapes();

// The size of the terminal on standard output to draw in; 80x24 when it cannot be
// read. On Windows the last column is left out: a console that wraps as soon as it is
// written to would otherwise add a line after every full row.
TerminalSize OutputSize();

// The keys typed since the last look.
struct Keys {
    bool quit = false;   // q or Q
    int gainSteps = 0;   // one up for each +, one down for each -
};

// Holds the terminal for the bar display while it lives: the alternate screen, a
// hidden cursor, typed keys not echoed. The destructor puts everything back, so every
// way out of the meter that unwinds restores the terminal; Suspend puts it back for a
// while (before the job stops), Resume takes it again.
class ScreenSession {
public:
    explicit ScreenSession(tools::Output& output);
    ~ScreenSession();
    ScreenSession(const ScreenSession&) = delete;
    ScreenSession& operator=(const ScreenSession&) = delete;

    // False when the terminal could not be set up for escape codes (an old Windows
    // console): the caller then prints plain lines instead.
    bool Active() const { return active_; }

    void Suspend();
    void Resume();

    // Writes `text` (UTF-8, with escape codes) to the terminal at once; false when the
    // write failed or its deadline came.
    bool Show(const std::string& text);

    // Never waits.
    Keys ReadKeys();

private:
    void Enter();
    void Leave();

    struct Saved;
    tools::Output& output_;
    std::unique_ptr<Saved> saved_;
    bool active_ = false;
    bool entered_ = false;
};

}  // namespace meter

#endif
