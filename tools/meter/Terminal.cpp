#include "Terminal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace meter {

namespace {

// Alternate screen on, cursor hidden; and the reverse, with attributes reset.
constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr char kLeave[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

void Count(char c, Keys& keys) {
    if (c == 'q' || c == 'Q') keys.quit = true;
    if (c == '+' || c == '=') ++keys.gainSteps;
    if (c == '-' || c == '_') --keys.gainSteps;
}

}  // namespace

#ifdef _WIN32

struct ScreenSession::Saved {
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE output = INVALID_HANDLE_VALUE;
    DWORD outputMode = 0;
    UINT codePage = 0;
    std::wstring wide;  // kept between frames, so a redraw allocates nothing
};

bool OutputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool TerminalTakesEscapes() { return true; }

TerminalSize OutputSize() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return {80, 24};
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (columns <= 1 || rows <= 0) return {80, 24};
    return {columns - 1, rows};
}

ScreenSession::ScreenSession(tools::Output& output) : output_(output), saved_(new Saved) {
    saved_->input = GetStdHandle(STD_INPUT_HANDLE);
    saved_->output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!GetConsoleMode(saved_->output, &saved_->outputMode)) return;
    // Escape codes need the console's virtual terminal mode (Windows 10 and later).
    if (!SetConsoleMode(saved_->output, saved_->outputMode | ENABLE_PROCESSED_OUTPUT |
                                            ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        return;
    }
    saved_->codePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    active_ = true;
    Show(kEnter);
    entered_ = true;
}

ScreenSession::~ScreenSession() {
    if (!active_) return;
    Show(kLeave);
    SetConsoleOutputCP(saved_->codePage);
    SetConsoleMode(saved_->output, saved_->outputMode);
}

void ScreenSession::Enter() {}
void ScreenSession::Leave() {}
void ScreenSession::Suspend() {}
void ScreenSession::Resume() {}

bool ScreenSession::Show(const std::string& text) {
    // As UTF-16 through the console itself: narrow writes go through a code page that
    // not every console honours.
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) return true;
    saved_->wide.resize(static_cast<std::size_t>(needed));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, &saved_->wide[0], needed);
    DWORD written = 0;
    return WriteConsoleW(saved_->output, saved_->wide.data(), static_cast<DWORD>(needed), &written, nullptr) != 0;
}

Keys ScreenSession::ReadKeys() {
    Keys keys;
    DWORD waiting = 0;
    // Only what is already queued is read, so this never blocks.
    while (GetNumberOfConsoleInputEvents(saved_->input, &waiting) && waiting > 0) {
        INPUT_RECORD record;
        DWORD read = 0;
        if (!ReadConsoleInputW(saved_->input, &record, 1, &read) || read == 0) break;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
            const WCHAR c = record.Event.KeyEvent.uChar.UnicodeChar;
            if (c < 128) Count(static_cast<char>(c), keys);
        }
    }
    return keys;
}

#else

struct ScreenSession::Saved {
    bool haveInput = false;
    termios input{};
};

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool TerminalTakesEscapes() {
    const char* term = std::getenv("TERM");
    return term && *term && std::strcmp(term, "dumb") != 0;
}

TerminalSize OutputSize() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return {80, 24};
    return {size.ws_col, size.ws_row};
}

ScreenSession::ScreenSession(tools::Output& output) : output_(output), saved_(new Saved) {
    saved_->haveInput = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved_->input) == 0;
    active_ = true;
    Enter();
}

ScreenSession::~ScreenSession() { Leave(); }

void ScreenSession::Enter() {
    if (entered_) return;
    // Keys typed while the bars run would otherwise be echoed over them.
    if (saved_->haveInput) {
        termios quiet = saved_->input;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
        // Reads return at once with what was typed, so keys can be polled.
        quiet.c_cc[VMIN] = 0;
        quiet.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    entered_ = true;
    Show(kEnter);
}

void ScreenSession::Leave() {
    if (!entered_) return;
    entered_ = false;
    // Past the program's own deadline too, within a second.
    output_.Write(kLeave, tools::Output::Clock::now() + std::chrono::seconds(1));
    if (saved_->haveInput) {
        // What was typed meanwhile is dropped, not handed to the shell.
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_->input);
    }
}

void ScreenSession::Suspend() { Leave(); }

void ScreenSession::Resume() {
    // The shell may have changed the terminal while the job was stopped: take it as it
    // is now, to put back next time, and set it up for the bars again in any case.
    if (!entered_ && saved_->haveInput) tcgetattr(STDIN_FILENO, &saved_->input);
    entered_ = false;
    Enter();
}

bool ScreenSession::Show(const std::string& text) { return output_.Write(text); }

Keys ScreenSession::ReadKeys() {
    Keys keys;
    if (!saved_->haveInput || !entered_) return keys;
    char typed[32];
    ssize_t got = 0;
    while ((got = read(STDIN_FILENO, typed, sizeof typed)) > 0) {
        for (ssize_t i = 0; i < got; ++i) Count(typed[i], keys);
    }
    return keys;
}

#endif

}  // namespace meter
