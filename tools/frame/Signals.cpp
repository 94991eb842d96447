#include "Signals.h"

#include <csignal>
#include <initializer_list>


namespace tools {

namespace {

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t suspendRequested = 0;
volatile std::sig_atomic_t continued = 0;

extern "C" void OnStopSignal(int) { stopRequested = 1; }
#ifndef _WIN32
extern "C" void OnSuspendSignal(int) { suspendRequested = 1; }
extern "C" void OnContinueSignal(int) { continued = 1; }
#endif

bool Take(volatile std::sig_atomic_t& flag) {
    if (!flag) return false;
    flag = 0;
    return true;
}

}  // namespace

bool StopRequested() { return stopRequested != 0; }
bool TakeSuspendRequest() { return Take(suspendRequested); }
bool TakeContinued() { return Take(continued); }

#ifdef _WIN32

void CatchSignals() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGBREAK, OnStopSignal);
}

void SuspendNow() {}

#else

namespace {

void Install(int number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

}  // namespace

void CatchSignals() {
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) Install(number, OnStopSignal);
    Install(SIGTSTP, OnSuspendSignal);
    Install(SIGCONT, OnContinueSignal);
    Install(SIGPIPE, SIG_IGN);
}

void SuspendNow() {
    // The default action stops the process, as the shell expects of a job; SIGCONT
    // lets raise return. (A process group with no parent in the session ignores it:
    // then the program simply carries on.)
    Install(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    Install(SIGTSTP, OnSuspendSignal);
}

#endif

}  // namespace tools
