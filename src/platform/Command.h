// Running a command the user gave (selfbuild-make's signing command) on one
// file, without putting the file's name into the command's text.
#pragma once

#include <string>
#include <system_error>

namespace platform {

// Runs command through the system's shell and waits for it: /bin/sh -c
// COMMAND on POSIX, with the file as its first argument ("$1"); cmd.exe on
// Windows. On both the file is also in the environment variable
// SELFBUILD_FILE ("$SELFBUILD_FILE", "%SELFBUILD_FILE%"). The file's name is
// never put into the command's text, so no character in it can change what
// the command does. Returns the command's exit status (128 plus the signal
// where a signal ended it), or -1 with ec set where it could not be started.
int RunCommandOnFile(const std::string& command, const std::string& file, std::error_code& ec);

}  // namespace platform
