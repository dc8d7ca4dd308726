// selfbuild-make's command: reads the options, runs the maker (maker/) and
// says what it wrote or why it could not, with the system's reason.
#pragma once

#include <string_view>

namespace cli {

// Parses argv, runs and returns the exit status: 0 done, 1 failed, 2 the
// command line is wrong. Messages go to standard error, prefixed with
// program and a colon; the list of what was written to standard output.
int MakeCommand(std::string_view program, int argc, const char* const* argv);

}  // namespace cli
