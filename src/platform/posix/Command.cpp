// Running a command on a file through /bin/sh.
#include "platform/Command.h"

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace platform {

int RunCommandOnFile(const std::string& command, const std::string& file, std::error_code& ec) {
  ec.clear();
  // The environment as it is, with SELFBUILD_FILE set to the file.
  const std::string variable = "SELFBUILD_FILE=" + file;
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry)
    if (std::string_view(*entry).substr(0, 15) != "SELFBUILD_FILE=") environment.push_back(*entry);
  environment.push_back(const_cast<char*>(variable.c_str()));
  environment.push_back(nullptr);
  // "sh -c COMMAND NAME FILE": NAME is $0, FILE is $1.
  const char* const argv[] = {"sh", "-c", command.c_str(), "selfbuild-make", file.c_str(), nullptr};
  pid_t child = 0;
  if (const int error = ::posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv),
                                      environment.data())) {
    ec.assign(error, std::generic_category());
    return -1;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      ec.assign(errno, std::generic_category());
      return -1;
    }
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace platform
