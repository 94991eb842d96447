// What the meter needs of the terminal and the process, on POSIX systems and Windows.
#ifndef HALVANE_METER_TERMINAL_H
#define HALVANE_METER_TERMINAL_H

#include <memory>
#include <string>

namespace meter {

struct TerminalSize {
    int columns;
    int rows;
};

// True when standard output is a terminal (a console on Windows).
bool OutputIsTerminal();

// The size of the terminal on standard output to draw in; 80x24 when it cannot be
// read. On Windows the last column is left out: a console that wraps as soon as it is
// written to would otherwise add a line after every full row.
TerminalSize OutputSize();

// From now on SIGINT and SIGTERM (and SIGHUP where it exists) only set a flag, which
// StopRequested reads, so the program can put the terminal back before it ends.
void CatchStopSignals();
bool StopRequested();

// Holds the terminal for the bar display while it lives: the alternate screen, a
// hidden cursor, typed keys not echoed. The destructor puts everything back, so every
// way out of the meter that unwinds restores the terminal.
class ScreenSession {
public:
    ScreenSession();
    ~ScreenSession();
    ScreenSession(const ScreenSession&) = delete;
    ScreenSession& operator=(const ScreenSession&) = delete;

    // False when the terminal could not be set up for escape codes (an old Windows
    // console): the caller then prints plain lines instead.
    bool Active() const { return active_; }

    // Writes `text` (UTF-8, with escape codes) to the terminal at once.
    void Show(const std::string& text);

    // True when q (or Q) was typed since the last call. Never waits.
    bool QuitKeyPressed();

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
    bool active_ = false;
};

}  // namespace meter

#endif
