// The widget layer in a terminal: a form becomes a short dialogue. Its labels
// are printed, each edit box and check box is asked for on a line of its own
// (Enter keeps what it holds), and the default button is pressed. Message
// boxes are printed, yes/no questions asked, a progress bar is one line
// redrawn in place. Ctrl-C presses the main form's default button again
// (Stop, while a rebuild runs); a second Ctrl-C ends the program at once.
#pragma once

#include <memory>

#include "gui/Gui.h"

namespace gui {

// A terminal on standard input and standard error.
bool TerminalAvailable();

// The terminal backend; null when TerminalAvailable() is false.
std::unique_ptr<Application> OpenTerminalApplication();

// Whether a Ctrl-C stopped the rebuild or broke off a question.
bool TerminalInterrupted();

}  // namespace gui
