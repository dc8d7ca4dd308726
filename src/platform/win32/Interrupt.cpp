// Interrupts on Windows: the console's Ctrl-C, Ctrl-Break and close events set
// a flag; the program then ends with the status Windows gives a program
// ended by Ctrl-C.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/Interrupt.h"

namespace platform {

namespace {

volatile LONG Caught = 0;

// Runs on a thread of its own; the program's loops see the flag.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  ::InterlockedCompareExchange(&Caught, static_cast<LONG>(event) + 1, 0);
  return TRUE;
}

}  // namespace

void CatchInterrupts() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

int InterruptCaught() { return static_cast<int>(Caught); }

void EndByInterrupt() {
  if (Caught == 0) return;
  ::ExitProcess(static_cast<UINT>(0xC000013AL));  // STATUS_CONTROL_C_EXIT
}

}  // namespace platform
