// Ctrl-C and the system's requests to end a console program, caught so that
// a run can stop at its next check, clean up, and then end the way the
// system expects of an interrupted program.
#pragma once

namespace platform {

// From now on Ctrl-C and termination requests are only remembered.
void CatchInterrupts();
// The request caught first (the signal number on POSIX), 0 while none came.
int InterruptCaught();
// Ends the process as the caught request would have ended it, so that a
// shell running the program in a script stops too; returns when none came.
void EndByInterrupt();

}  // namespace platform
