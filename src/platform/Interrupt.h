// Ctrl-C and the system's requests to end a program, caught in one place:
// the console tools stop at their next check, clean up and then end the way
// the system expects of an interrupted program; the stub's window and its
// terminal dialogue remove the output being written before they end.
#pragma once

namespace platform {

// Where a request ends the program at once, the temporary file named with
// SetHardStopFile (platform/HardStop.h) is removed first.
enum class InterruptMode {
  // Every request is only remembered (the console tools).
  Remember,
  // The first Ctrl-C is remembered and a second one ends the program at
  // once; the other requests (its terminal closed, the system's) end it at
  // once. The terminal dialogue, which takes Ctrl-C as Stop.
  SecondEnds,
  // Every request ends the program at once (the window).
  EndAtOnce,
};

// From now on Ctrl-C and termination requests are handled as mode says.
void CatchInterrupts(InterruptMode mode = InterruptMode::Remember);
// The request caught first (the signal number on POSIX), 0 while none came.
int InterruptCaught();
// How often Ctrl-C was pressed so far.
int InterruptPresses();
// A text written to standard error, from the handler itself, when a first
// Ctrl-C is remembered while it is set (the next check may be far off);
// null for none. The text must outlive its use.
void SetInterruptNote(const char* text);
const char* InterruptNote();
// Ends the process as the caught request would have ended it, so that a
// shell running the program in a script stops too; returns when none came.
void EndByInterrupt();

}  // namespace platform
