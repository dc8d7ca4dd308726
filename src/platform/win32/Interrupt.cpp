// Interrupts on Windows: the console's Ctrl-C, Ctrl-Break and close events
// are remembered, or end the program after the hard-stop clean-up; a
// remembered one ends the program with the status Windows gives a program
// ended by Ctrl-C.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX 1
#include <windows.h>

#include "platform/HardStop.h"
#include "platform/Interrupt.h"

namespace platform {

namespace {

constexpr UINT ControlCExit = 0xC000013AL;  // STATUS_CONTROL_C_EXIT

volatile LONG Caught = 0;
volatile LONG Presses = 0;
volatile LONG Mode = 0;
const char* volatile Note = nullptr;

// Runs on a thread of its own; the program's loops see the flags.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  ::InterlockedCompareExchange(&Caught, static_cast<LONG>(event) + 1, 0);
  const bool press = event == CTRL_C_EVENT;
  const LONG presses = press ? ::InterlockedIncrement(&Presses) : Presses;
  const auto mode = static_cast<InterruptMode>(Mode);
  if (mode == InterruptMode::EndAtOnce || (mode == InterruptMode::SecondEnds && (!press || presses >= 2))) {
    HardStopCleanup();
    ::ExitProcess(ControlCExit);
  }
  if (const char* note = Note; note && press && presses == 1) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), note, static_cast<DWORD>(::lstrlenA(note)), &written, nullptr);
  }
  return TRUE;
}

}  // namespace

void CatchInterrupts(InterruptMode mode) {
  Mode = static_cast<LONG>(mode);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int InterruptCaught() { return static_cast<int>(Caught); }

int InterruptPresses() { return static_cast<int>(Presses); }

void SetInterruptNote(const char* text) { Note = text; }

const char* InterruptNote() { return Note; }

void EndByInterrupt() {
  if (Caught == 0) return;
  ::ExitProcess(ControlCExit);
}

}  // namespace platform
