// The signals the tools act on. The handlers only set flags, which the programs' loops
// read, so that a program can put the terminal back before it ends or stops.
#ifndef HALVANE_TOOLS_SIGNALS_H
#define HALVANE_TOOLS_SIGNALS_H

namespace tools {

// From now on SIGINT, SIGTERM and SIGQUIT (and SIGHUP where it exists) ask the program
// to stop; SIGTSTP asks it to stop for a while (a job stopped from the shell), SIGCONT
// says it runs again. SIGPIPE is ignored: a write to a closed pipe fails as a write.
void CatchSignals();
bool StopRequested();
// True once for each SIGTSTP since the last call.
bool TakeSuspendRequest();
// True once for each SIGCONT since the last call.
bool TakeContinued();
// Stops the process as SIGTSTP would have (returns once it runs again).
void SuspendNow();

}  // namespace tools

#endif
