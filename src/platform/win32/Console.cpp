// The console on Windows.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/Console.h"

namespace platform {

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  // GetConsoleMode fails on a file or pipe, so redirected standard error gives false.
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    // Both window edges are inclusive: Left 0 and Right 119 make 120 columns.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns >= 20) return columns;
  }
  return 80;
}

}  // namespace platform
