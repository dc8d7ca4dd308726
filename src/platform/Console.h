// The console a command-line program runs in.
#pragma once

namespace platform {

// Whether standard error is a terminal (a console window on Windows), where
// a progress line can be redrawn in place.
bool StandardErrorIsTerminal();
// The width of that terminal in columns; 80 when it cannot be had.
int TerminalColumns();

}  // namespace platform
